#pragma once

// A server that speaks protocol 11 only, for testing how protocol-12 clients
// fall back: a proxy on a port of its own in front of a real server. It refuses
// every hello of another version with the reject an older server gives, and
// passes everything else both ways, each client through a socket of its own so
// that the server tells them apart. Header-only, like the test client.

#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/net/join.h"
#include "shared/net/protocol.h"

class ElevenOnlyProxy {
  public:
    explicit ElevenOnlyProxy(uint16_t serverPort) : server_{0x7F000001, serverPort} {
        front_.open(0, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~ElevenOnlyProxy() {
        stop_ = true;
        thread_.join();
    }
    ElevenOnlyProxy(const ElevenOnlyProxy&) = delete;
    ElevenOnlyProxy& operator=(const ElevenOnlyProxy&) = delete;

    uint16_t port() const { return front_.localPort(); }
    // Hellos refused for their version.
    size_t refused() const { return refused_; }

  private:
    struct Route {
        NetAddress client;
        UdpSocket upstream;
    };

    void run() {
        uint8_t buffer[2048];
        NetAddress from;
        while (!stop_) {
            std::vector<pollfd> fds{{int(front_.handle), POLLIN, 0}};
            for (auto& route : routes_) fds.push_back({int(route->upstream.handle), POLLIN, 0});
            if (poll(fds.data(), fds.size(), 10) <= 0) continue;
            int32_t size;
            while ((size = front_.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
                fromClient(from, buffer, size_t(size));
            }
            for (auto& route : routes_) {
                while ((size = route->upstream.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
                    front_.sendTo(route->client, buffer, size_t(size));
                }
            }
        }
    }

    void fromClient(const NetAddress& client, const uint8_t* bytes, size_t size) {
        ByteReader r(bytes, size);
        net::PacketType type;
        if (net::readHeader(r, type) && type == net::PacketType::Hello) {
            uint16_t protocol = r.u16();
            if (r.ok && protocol != net::kProtocolVersion) {
                ByteWriter w;
                net::writeHeader(w, net::PacketType::Reject);
                net::Reject{net::versionMismatchReason(net::kProtocolVersion)}.write(w);
                front_.sendTo(client, w.data.data(), w.data.size());
                ++refused_;
                return;
            }
        }
        Route* route = nullptr;
        for (auto& r : routes_) {
            if (r->client == client) route = r.get();
        }
        if (!route) {
            routes_.push_back(std::make_unique<Route>());
            route = routes_.back().get();
            route->client = client;
            route->upstream.open(0, nullptr);
        }
        route->upstream.sendTo(server_, bytes, size);
    }

    NetAddress server_;
    UdpSocket front_;
    std::vector<std::unique_ptr<Route>> routes_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> refused_{0};
    std::thread thread_;
};
