#pragma once

// A game client for tests: a real UDP socket on loopback that speaks the
// protocol with the shared records. Header-only, so test programs that don't
// use it don't need the socket library.

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/net/byte_buffer.h"
#include "shared/net/protocol.h"

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
constexpr double kPatience = 10.0;          // seconds to wait for an expected datagram

struct Packet {
    net::PacketType type{};
    std::vector<uint8_t> bytes;  // the whole datagram, header included

    // A reader placed after the header.
    ByteReader body() const {
        ByteReader r(bytes.data(), bytes.size());
        r.pos = net::kHeaderSize;
        return r;
    }
    template <class Record>
    bool as(Record& record) const {
        ByteReader r = body();
        return record.read(r);
    }
};

class TestClient {
  public:
    explicit TestClient(uint16_t serverPort) : server_{kLoopback, serverPort} {
        socket_.open(0, nullptr);
    }

    NetAddress address() const { return {kLoopback, socket_.localPort()}; }
    bool isOpen() const { return socket_.handle >= 0; }

    void sendRaw(const std::vector<uint8_t>& bytes) {
        socket_.sendTo(server_, bytes.data(), bytes.size());
    }

    template <class Record>
    void send(net::PacketType type, const Record& record) {
        ByteWriter w;
        net::writeHeader(w, type);
        record.write(w);
        sendRaw(w.data);
    }

    void sendHello(const std::string& name, uint16_t protocol = net::kProtocolVersion) {
        net::Hello hello;
        hello.protocol = protocol;
        hello.name = name;
        hello.look[0] = 1;
        hello.look[1] = 2;
        hello.look[2] = 3;
        send(net::PacketType::Hello, hello);
    }

    void sendQuery(uint32_t token) { send(net::PacketType::Query, net::Query{token}); }

    void sendMapRequest(uint16_t index, uint8_t revision) {
        send(net::PacketType::MapRequest, net::MapRequest{index, revision});
    }

    void sendLeave() {
        ByteWriter w;
        net::writeHeader(w, net::PacketType::Leave);
        sendRaw(w.data);
    }

    // A state with the next sequence number.
    void sendState(net::ClientState state) {
        state.sequence = ++stateSequence;
        send(net::PacketType::State, state);
    }

    // A shot with the next sequence number.
    void sendFire(net::FireMessage shot) {
        shot.sequence = ++fireSequence;
        send(net::PacketType::Fire, shot);
    }

    // The next datagram with a good header, waiting at most timeoutSeconds. The
    // default only guards against a hang; expecting silence needs a short wait.
    std::optional<Packet> receive(double timeoutSeconds = kPatience) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        uint8_t buffer[2048];
        NetAddress from;
        for (;;) {
            int32_t size = socket_.receiveFrom(from, buffer, sizeof buffer);
            if (size >= 0) {
                ByteReader r(buffer, size_t(size));
                Packet packet;
                if (!net::readHeader(r, packet.type)) continue;
                packet.bytes.assign(buffer, buffer + size);
                return packet;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The next datagram of the given type, passing over the others.
    std::optional<Packet> receiveType(net::PacketType type, double timeoutSeconds = kPatience) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            std::optional<Packet> packet = receive(left);
            if (!packet) return std::nullopt;
            if (packet->type == type) return packet;
        }
    }

    // Drops everything waiting.
    void drain() {
        while (receive(0)) {
        }
    }

    uint32_t stateSequence = 0;
    uint32_t fireSequence = 0;

  private:
    UdpSocket socket_;
    NetAddress server_;
};
