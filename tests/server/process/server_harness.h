#pragma once

// Starting the real qv-server on a free loopback port, and the client-side
// steps that several end-to-end tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/socket/udp_socket.h"
#include "shared/map/builtin_maps.h"
#include "shared/map/map_def.h"
#include "shared/map/prop_library.h"
#include "support/run_process.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace e2e {

// A port nobody holds right now: the system picks it for a socket that is then closed.
inline uint16_t freePort() {
    UdpSocket probe;
    if (!probe.open(0, nullptr)) return 0;
    return probe.localPort();
}

// The real executable with an empty maps folder of its own and the source tree's props,
// in a working folder of its own (where its admin socket and bans file are). Tests
// speak to it from one address, so the limit of players per address is off unless a
// test's own arguments set it.
class RunningServer {
  public:
    // Starts qv-server with extra arguments and waits for its start-up line. Another
    // program may take the chosen port between the probe and the bind, so a bind
    // failure is retried on a fresh port.
    bool start(const std::vector<std::string>& extraArgs) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freePort();
            std::vector<std::string> args{
                "--port",  std::to_string(port),          "--maps",      maps.path().string(),
                "--props", QV_SOURCE_DIR "/assets/props", "--no-update", "--max-per-address",
                "0"};
            args.insert(args.end(), extraArgs.begin(), extraArgs.end());
            process.emplace();
            if (!process->start(QV_SERVER_EXE, args, work.path().string())) return false;
            if (process->waitForOutput("[server] '", 10)) return waitUntilServing();
            ProcessResult ended = process->wait(5);
            if (ended.err.find("bind") == std::string::npos) {
                ADD_FAILURE() << "qv-server did not start: " << ended.err;
                return false;
            }
        }
        return false;
    }

    ProcessResult stop(int signal = SIGTERM) { return process->stop(signal); }

    // A query is answered only by the tick loop, which runs after the start-up line.
    bool waitUntilServing() {
        TestClient asker(port);
        for (int attempt = 0; attempt < 50; ++attempt) {
            asker.sendQuery(1);
            if (asker.receiveType(net::PacketType::ServerInfo, 0.2)) return true;
        }
        ADD_FAILURE() << "qv-server does not answer queries";
        return false;
    }

    // The admin socket at its default place in the working folder.
    std::string adminSocket() const { return (work / "qv-admin.sock").string(); }

    TempFolder maps;
    TempFolder work;
    uint16_t port = 0;
    std::optional<BackgroundProcess> process;
};

// What a server sends for a built-in map: the map plus its props' collision.
inline MapDef servedMap(const std::string& name) {
    MapDef map;
    makeBuiltinMap(name, map);
    PropLibrary props;
    props.load(QV_SOURCE_DIR "/assets/props");
    props.addCollision(map);
    return map;
}

inline std::vector<uint8_t> encoded(const MapDef& map) {
    ByteWriter w;
    map.serialize(w);
    return w.data;
}

using Clock = std::chrono::steady_clock;

inline Clock::time_point after(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

inline double secondsUntil(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Sends a hello and waits for the welcome; false on a reject or silence. The
// client answers a challenge, and an older server's refusal of protocol 12, by
// itself (TestClient::receive).
inline bool join(TestClient& client, const std::string& name, net::Welcome& welcome) {
    client.sendHello(name);
    for (Clock::time_point deadline = after(kPatience); secondsUntil(deadline) > 0;) {
        uint16_t protocol = client.protocol();
        std::optional<Packet> packet = client.receive(secondsUntil(deadline));
        if (!packet) return false;
        bool fellBack = client.protocol() != protocol;
        if (packet->type == net::PacketType::Reject && !fellBack) return false;
        if (packet->type == net::PacketType::Welcome) return packet->as(welcome);
    }
    return false;
}

inline bool join(TestClient& client, const std::string& name) {
    net::Welcome welcome;
    return join(client, name, welcome);
}

// The first snapshot for which accept holds, within timeoutSeconds.
inline std::optional<net::Snapshot> snapshotWhere(
    TestClient& client, const std::function<bool(const net::Snapshot&)>& accept,
    double timeoutSeconds = kPatience) {
    for (Clock::time_point deadline = after(timeoutSeconds); secondsUntil(deadline) > 0;) {
        std::optional<Packet> packet =
            client.receiveType(net::PacketType::Snapshot, secondsUntil(deadline));
        if (!packet) return std::nullopt;
        net::Snapshot snapshot;
        if (packet->as(snapshot) && accept(snapshot)) return snapshot;
    }
    return std::nullopt;
}

inline const net::Event* findEvent(const net::Snapshot& snapshot,
                                   const std::function<bool(const net::Event&)>& match) {
    for (const net::Event& e : snapshot.events) {
        if (match(e)) return &e;
    }
    return nullptr;
}

inline const net::Event* findMessage(const net::Snapshot& snapshot, const std::string& text) {
    return findEvent(snapshot, [&](const net::Event& e) {
        return e.kind == uint8_t(net::EventKind::Message) && e.text == text;
    });
}

inline const net::SnapshotPlayer* findPlayer(const net::Snapshot& snapshot, uint8_t id) {
    for (const net::SnapshotPlayer& p : snapshot.players) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

}  // namespace e2e
