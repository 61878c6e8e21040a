#pragma once

// A game client for tests: a real UDP socket on loopback that speaks the
// protocol with the shared records, optionally behind a seeded lossy link in
// each direction. Each client speaks from an address of its own in
// 127.0.0.0/8, as players on the internet do, so per-address limits treat
// them apart. It joins with protocol 12 unless told otherwise: it answers a
// challenge, and an older server's refusal of 12, with its hello again.
// Header-only, so test programs that don't use it don't need the socket library.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/net/byte_buffer.h"
#include "shared/net/join.h"
#include "shared/net/lossy_link.h"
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

// A loopback address no other client of this process has spoken from:
// 127.100.0.1, 127.100.0.2, ...
inline uint32_t nextClientAddress() {
    static uint32_t next = 0x7F640001;
    return next++;
}

class TestClient {
  public:
    // By default from an address of its own; tests of bans and limits per
    // address choose one (127.x.y.z) to play several hosts, or one host twice.
    explicit TestClient(uint16_t serverPort, uint32_t sourceIp = nextClientAddress())
        : server_{kLoopback, serverPort}, ip_(sourceIp) {
        socket_.open(0, nullptr, ip_);
    }

    // A client whose datagrams, both ways, go through links with these faults; each
    // direction draws from a seed of its own.
    TestClient(uint16_t serverPort, const net::NetworkFaults& faults) : TestClient(serverPort) {
        net::NetworkFaults in = faults, out = faults;
        in.seed = net::linkSeed(faults.seed, 0);
        out.seed = net::linkSeed(faults.seed, 1);
        inbound_ = net::LossyLink(in);
        outbound_ = net::LossyLink(out);
    }

    NetAddress address() const { return {ip_, socket_.localPort()}; }
    bool isOpen() const { return socket_.handle >= 0; }

    // Each send is one step of the outbound link's clock.
    void sendRaw(const std::vector<uint8_t>& bytes) {
        outbound_.send(bytes);
        outbound_.step();
        std::vector<uint8_t> leaving;
        while (outbound_.next(leaving)) socket_.sendTo(server_, leaving.data(), leaving.size());
    }

    template <class Record>
    void send(net::PacketType type, const Record& record) {
        ByteWriter w;
        net::writeHeader(w, type);
        record.write(w);
        sendRaw(w.data);
    }

    // A hello with the cookie of the latest challenge (zeros at first) when
    // protocol is 12 or 13; the client's states and shots follow that protocol.
    void sendHello(const std::string& name, uint16_t protocol = net::kCookieProtocolVersion) {
        if (protocol != join_.protocol()) join_ = net::Join(protocol);
        helloName_ = name;
        saidHello_ = true;
        resendHello();
    }
    void resendHello() {
        const uint8_t look[3] = {1, 2, 3};
        send(net::PacketType::Hello, join_.hello(helloName_, look));
    }
    uint16_t protocol() const { return join_.protocol(); }

    void sendQuery(uint32_t token) { send(net::PacketType::Query, net::Query{token}); }

    void sendMapRequest(uint16_t index, uint8_t revision) {
        send(net::PacketType::MapRequest, net::MapRequest{index, revision});
    }

    void sendLeave() {
        ByteWriter w;
        net::writeHeader(w, net::PacketType::Leave);
        sendRaw(w.data);
    }

    // A state with the next sequence number, in the protocol the client joined with.
    void sendState(net::ClientState state) {
        state.sequence = ++stateSequence;
        state.protocol = join_.protocol();
        send(net::PacketType::State, state);
    }

    // A shot with the next sequence number, in the protocol the client joined with.
    void sendFire(net::FireMessage shot) {
        shot.sequence = ++fireSequence;
        shot.protocol = join_.protocol();
        send(net::PacketType::Fire, shot);
    }

    // The next datagram with a good header, waiting at most timeoutSeconds. The
    // default only guards against a hang; expecting silence needs a short wait.
    std::optional<Packet> receive(double timeoutSeconds = kPatience) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        uint8_t buffer[2048];
        NetAddress from;
        std::vector<uint8_t> arrived;
        for (;;) {
            int32_t size;
            while ((size = socket_.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
                inbound_.send(buffer, size_t(size));
            }
            while (inbound_.next(arrived)) {
                ByteReader r(arrived.data(), arrived.size());
                Packet packet;
                if (!net::readHeader(r, packet.type)) continue;
                packet.bytes = std::move(arrived);
                if (answerJoin) answer(packet);
                return packet;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // Each wait is one step of the inbound link's clock.
            inbound_.step();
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
    // Whether receive() says hello again when a challenge or an older server's
    // refusal of protocol 12 comes in (it still returns that packet).
    bool answerJoin = true;

  private:
    void answer(const Packet& packet) {
        if (!saidHello_) return;
        net::Challenge challenge;
        net::Reject reject;
        if (packet.type == net::PacketType::Challenge && packet.as(challenge)) {
            join_.onChallenge(challenge);
            resendHello();
        } else if (packet.type == net::PacketType::Reject && packet.as(reject) &&
                   join_.onReject(reject)) {
            resendHello();
        }
    }

    UdpSocket socket_;
    NetAddress server_;
    uint32_t ip_;
    net::Join join_;
    std::string helloName_;
    bool saidHello_ = false;
    net::LossyLink inbound_;  // without faults, a link passes everything in order at once
    net::LossyLink outbound_;
};
