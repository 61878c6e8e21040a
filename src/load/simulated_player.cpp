/*
 * Drives one simulated client a frame at a time. Datagrams from the server's address pass through
 * a delay line and the inbound lossy link into handle(), which moves the phase from Joining
 * (hello, challenge, protocol fallback) through Downloading (chunked map fetch, assembly, decode
 * into a collision world) to Playing. After handling, frame() sends what the phase calls for
 * (hellos, chunk requests, a state every frame, shots) through the outbound lossy link and delay
 * line to the socket. Snapshots feed the shared event ledger, the shared gap histogram and this
 * player's rate counters. fail() is one-way: once Failed, the player ignores every packet and
 * leaves both the ledger and the server.
 */
#include "load/simulated_player.h"

#include <algorithm>
#include <cmath>

#include "server/log/log_line.h"
#include "shared/map/map_def.h"
#include "shared/net/byte_buffer.h"
#include "shared/physics/movement.h"

namespace {

// While Joining, a hello goes out again at this spacing, so a lost hello or challenge is recovered
// by the next one.
constexpr double kHelloInterval = 0.5;
constexpr double kChunkRetry = 0.25;  // a chunk unanswered this long is asked for again

// Chunks requested within kChunkRetry and not yet answered count against this cap, as do fresh
// requests.
constexpr size_t kChunksInFlight = 16;
constexpr double kShotInterval = 0.5;
// The body is stepped by this fixed 60 Hz frame, whatever the real time between frame() calls.
constexpr double kFrameSeconds = 1.0 / 60;
// random_() % 45 gives 0 to 44, so an intent lasts 15 to 59 frames.
constexpr int kMinIntentFrames = 15;  // a new intent every quarter to one second
constexpr int kIntentFrameRange = 45;
constexpr uint64_t kTeleportFrames = 120;  // a teleport cheat jumps every 2 s
constexpr float kTeleportDistance = 30;
constexpr int kSpeedCheatSteps = 3;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kBodyCentreHeight = 0.9f;
constexpr float kMinTargetDistance = 2.5f;
// The window that repeat detection searches, dropping the oldest time once it holds more than
// this.
constexpr size_t kRecentSnapshots = 64;                // more than the link ever holds back
constexpr uint32_t kFirstLoopbackPlayer = 0x7F030001;  // 127.3.0.1

// The chunk count a map of that many bytes is cut into.
size_t chunksFor(size_t bytes) {
    // Ceiling division: a map of two and a half chunks' worth of bytes needs 3 chunks; 0 bytes
    // gives 0, which onWelcome refuses.
    return (bytes + net::kMapChunkSize - 1) / net::kMapChunkSize;
}

// Squared, so nearest-target comparisons need no square root.
float distanceSquared(const net::vec3& a, const net::vec3& b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void GapHistogram::add(double seconds) {
    // Buckets are tenths of a millisecond: a 16.67 ms gap lands in bucket 166. Zero or negative
    // gaps go to bucket 0, and every gap of 10 s or more shares the last bucket, kBuckets, which
    // counts_ has room for.
    size_t bucket = seconds <= 0 ? 0 : size_t(seconds * 10000);
    ++counts_[std::min(bucket, kBuckets)];
    ++total_;
}

double GapHistogram::percentileMs(double fraction) const {
    if (total_ == 0) return 0;
    // The rank of the wanted gap: for 0.99 of 250 gaps, ceil(247.5) = 248. The bucket where the
    // running count reaches it is reported at its upper edge, so bucket 166 reads as 16.7 ms.
    uint64_t wanted = uint64_t(std::ceil(fraction * double(total_)));
    uint64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= wanted) return double(i + 1) / 10.0;
    }
    return double(kBuckets) / 10.0;
}

SimulatedPlayer::SimulatedPlayer(size_t index, const NetAddress& server,
                                 const net::NetworkFaults& faults, EventLedger& ledger,
                                 GapHistogram& gaps, uint16_t protocol, double roundTrip,
                                 LoadCheat cheat)
    : index_(index),
      server_(server),
      ledger_(ledger),
      gaps_(gaps),
      join_(protocol),
      inDelay_(roundTrip / 2),
      outDelay_(roundTrip / 2),
      cheat_(cheat),
      random_(uint32_t(index * 7919 + 17)) {
    // Two-digit numbering from 1: index 0 gives "load-01" and index 9 gives "load-10".
    name = std::string("load-") + (index + 1 < 10 ? "0" : "") + std::to_string(index + 1);
    net::NetworkFaults in = faults, out = faults;
    // Link indexes 2i and 2i+1 give every player's inbound and outbound links a seed of their own,
    // derived from the one fault seed.
    in.seed = net::linkSeed(faults.seed, 2 * index);
    out.seed = net::linkSeed(faults.seed, 2 * index + 1);
    inbound = net::LossyLink(in);
    outbound = net::LossyLink(out);
    // The ledger slot is taken at construction, so it exists even for a player that never joins.
    ledgerIndex_ = ledger.addPlayer();
    // Spread the players' shots over the interval rather than all in one frame.
    nextShot_ = kShotInterval * double(index % 8) / 8.0;
}

bool SimulatedPlayer::open(std::string& error) {
    // A server on this machine is reached from an address per player in
    // 127.0.0.0/8, as players on the internet would come: the server limits
    // hellos per address. A remote server sees this host's one address.
    uint32_t local = 0;
    if ((server_.ip >> 24) == 127) local = kFirstLoopbackPlayer + uint32_t(index_);
    return socket_.open(0, &error, local);
}

void SimulatedPlayer::frame(double now) {
    uint8_t buffer[2048];
    NetAddress from;
    int32_t size;
    // Drains the socket until receiveFrom returns a negative size.
    while ((size = socket_.receiveFrom(from, buffer, sizeof buffer)) >= 0) {
        // Datagrams from any address other than the server are dropped uncounted.
        if (!(from == server_)) continue;
        ByteReader peek(buffer, size_t(size));
        net::PacketType type{};
        // Counted before delay and loss, so deliveredShare can compare this with what the lossy
        // link let through.
        if (net::readHeader(peek, type) && type == net::PacketType::Snapshot) ++snapshotsArrived;
        // The delay line holds each datagram for half the round trip before the inbound lossy link
        // sees it.
        inDelay_.send(buffer, size_t(size), now);
    }
    std::vector<uint8_t> datagram;
    while (inDelay_.next(now, datagram)) inbound.send(datagram);
    inbound.step();
    while (inbound.next(datagram)) handle(datagram, now);

    // Sending comes after handling, so a welcome handled this frame already leads to chunk
    // requests in the same frame.
    switch (phase) {
        case Phase::Joining:
            if (now >= nextHello_) sendHello(now);
            break;
        case Phase::Downloading:
        case Phase::Playing:
            // downloading_ can be true while Playing, when a newer map revision is being fetched;
            // states keep flowing meanwhile.
            if (downloading_) requestChunks(now);
            sendState();
            if (phase == Phase::Playing) fire(now);
            break;
        case Phase::Failed:
            break;
    }
    flushOutbound(now);
}

// Goes straight to the socket, skipping the outbound delay line as well as the lossy link.
void SimulatedPlayer::leave() {
    ByteWriter w;
    net::writeHeader(w, net::PacketType::Leave);
    socket_.sendTo(server_, w.data.data(), w.data.size());
}

double SimulatedPlayer::snapshotRate() const {
    // Needs two distinct snapshots over a positive span of server time, in milliseconds: 61
    // snapshots from time 1000 to 4000 give 60 / 3 s = 20 per second.
    if (snapshots < 2 || latestTime_ <= firstTime_) return 0;
    return double(snapshots - 1) / (double(latestTime_ - firstTime_) / 1000.0);
}

double SimulatedPlayer::wallSnapshotRate() const {
    if (snapshots < 2 || lastArrival_ <= firstArrival_) return 0;
    return double(snapshots - 1) / (lastArrival_ - firstArrival_);
}

double SimulatedPlayer::deliveredShare() const {
    // With nothing arrived, the share is 1, so a silent player is not reported as losing
    // snapshots; the result is capped at 1.
    if (snapshotsArrived == 0) return 1;
    return std::min(1.0, double(snapshots) / double(snapshotsArrived));
}

void SimulatedPlayer::handle(const std::vector<uint8_t>& datagram, double now) {
    ByteReader r(datagram.data(), datagram.size());
    net::PacketType type{};
    // A Failed player ignores everything it receives.
    if (!net::readHeader(r, type) || phase == Phase::Failed) return;
    switch (type) {
        case net::PacketType::Welcome: {
            net::Welcome welcome;
            // Only taken while Joining, so a repeated welcome does not restart the download.
            if (welcome.read(r) && phase == Phase::Joining) onWelcome(welcome, now);
            break;
        }
        case net::PacketType::Challenge: {
            net::Challenge challenge;
            if (challenge.read(r) && phase == Phase::Joining) {
                join_.onChallenge(challenge);
                // Answered at once rather than waiting for nextHello_; sendHello also pushes the
                // next retry back.
                sendHello(now);
            }
            break;
        }
        case net::PacketType::Reject: {
            net::Reject reject;
            if (reject.read(r) && phase == Phase::Joining) {
                // An older server refuses protocol 12: join again with 11.
                if (join_.onReject(reject)) {
                    sendHello(now);
                } else {
                    fail("rejected: " + escapedText(reject.reason));
                }
            }
            break;
        }
        case net::PacketType::MapChunk: {
            net::MapChunk chunk;
            if (chunk.read(r)) onChunk(chunk, now);
            break;
        }
        case net::PacketType::Snapshot: {
            net::Snapshot snapshot;
            // Ignored until welcomed, as the player's slot is not known before then.
            if (snapshot.read(r) && phase != Phase::Joining) onSnapshot(snapshot, now);
            break;
        }
        default:
            break;
    }
}

void SimulatedPlayer::sendHello(double now) {
    // Each colour byte comes from the index and wraps modulo 256.
    const uint8_t look[3] = {uint8_t(index_ * 37), uint8_t(index_ * 101), uint8_t(index_ * 53)};
    send(net::PacketType::Hello, join_.hello(name, look));
    nextHello_ = now + kHelloInterval;
}

void SimulatedPlayer::onWelcome(const net::Welcome& welcome, double now) {
    // The count must equal the size rounded up to chunks, and a 0-byte map is refused because it
    // gives 0 chunks.
    if (welcome.chunkCount != chunksFor(welcome.mapSize) || welcome.chunkCount == 0) {
        fail("welcome with " + std::to_string(welcome.chunkCount) + " chunks for " +
             std::to_string(welcome.mapSize) + " map bytes");
        return;
    }
    welcomed = true;
    welcomedAt_ = now;
    slot_ = welcome.playerId;
    phase = Phase::Downloading;
    startDownload(welcome.mapRevision, welcome.chunkCount, welcome.mapSize);
}

void SimulatedPlayer::startDownload(uint8_t revision, uint16_t chunkCount, size_t expectedSize) {
    // The body stands still until the map it moves on is there: moved in the
    // last map's world it would walk through the new one's walls.
    haveWorld_ = false;
    downloading_ = true;
    revision_ = revision;
    chunkCount_ = chunkCount;
    expectedSize_ = expectedSize;
    // A later map's chunk count comes with its first chunk; ask for chunk 0 first.
    size_t slots = chunkCount == 0 ? 1 : chunkCount;
    chunks_.assign(slots, {});
    // -1 marks a chunk never requested.
    requestedAt_.assign(slots, -1);
    chunksHave_ = 0;
}

void SimulatedPlayer::requestChunks(double now) {
    size_t inFlight = 0;
    // Scans in index order: chunks already held are skipped, chunks requested under 0.25 s ago
    // only count as in flight, and the rest are requested now. With 100 chunks the first frame
    // asks for 0 to 15, and later frames ask for more only as answers arrive or requests go stale.
    for (size_t i = 0; i < chunks_.size() && inFlight < kChunksInFlight; ++i) {
        if (!chunks_[i].empty()) continue;
        if (requestedAt_[i] >= 0 && now - requestedAt_[i] < kChunkRetry) {
            ++inFlight;
            continue;
        }
        send(net::PacketType::MapRequest, net::MapRequest{uint16_t(i), revision_});
        requestedAt_[i] = now;
        ++inFlight;
    }
}

void SimulatedPlayer::onChunk(const net::MapChunk& chunk, double now) {
    // Chunks of another revision, or any arriving once assembly has cleared downloading_, are
    // ignored.
    if (!downloading_ || chunk.mapRevision != revision_) return;
    if (chunkCount_ == 0) {
        // A chunk that does not tell the count cannot size an unknown map and is dropped. The
        // resize keeps slot 0's request time.
        if (chunk.chunkCount == 0) return;
        chunkCount_ = chunk.chunkCount;
        chunks_.resize(chunkCount_);
        requestedAt_.resize(chunkCount_, -1);
    }
    // A chunk that disagrees on the count, or whose index is out of range, fails the player rather
    // than being skipped.
    if (chunk.chunkCount != chunkCount_ || chunk.index >= chunkCount_) {
        return fail("map chunk " + std::to_string(chunk.index) + " of " +
                    std::to_string(chunk.chunkCount) + " in a map of " +
                    std::to_string(chunkCount_) + " chunks");
    }
    // Every chunk but the last must be exactly full; the last holds 1 up to a full chunk of bytes.
    bool last = chunk.index + 1u == chunkCount_;
    bool sizeOk = last ? !chunk.bytes.empty() && chunk.bytes.size() <= net::kMapChunkSize
                       : chunk.bytes.size() == net::kMapChunkSize;
    if (!sizeOk) {
        return fail("map chunk " + std::to_string(chunk.index) + " of " +
                    std::to_string(chunk.bytes.size()) + " bytes");
    }
    // A repeat is dropped before chunksHave_ counts it, so each index counts once.
    if (!chunks_[chunk.index].empty()) return;  // a repeated answer
    chunks_[chunk.index] = chunk.bytes;
    if (++chunksHave_ < chunkCount_) return;

    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& part : chunks_)
        bytes.insert(bytes.end(), part.begin(), part.end());
    // Download state is cleared before the checks, so a failure leaves no partial fetch behind.
    downloading_ = false;
    chunks_.clear();
    requestedAt_.clear();
    // expectedSize_ is 0 for a map announced by a snapshot, which skips this check.
    if (expectedSize_ != 0 && bytes.size() != expectedSize_) {
        return fail("map of " + std::to_string(bytes.size()) + " bytes, the welcome said " +
                    std::to_string(expectedSize_));
    }
    MapDef map;
    ByteReader reader(bytes.data(), bytes.size());
    if (!map.deserialize(reader)) return fail("the map does not decode");
    // Rebuilding the world and setting haveWorld_ lets sendState move the body again.
    world_.build(map);
    haveWorld_ = true;
    ++mapDownloads;
    // mapBytes and downloadSeconds describe only the first map; mapDownloads counts every map.
    if (!mapDecoded) {
        mapDecoded = true;
        mapBytes = bytes.size();
        downloadSeconds = now - welcomedAt_;
    }
    phase = Phase::Playing;
}

void SimulatedPlayer::onSnapshot(const net::Snapshot& snapshot, double now) {
    // Linear search over the last 64 distinct snapshot times.
    bool repeated =
        std::find(recentTimes_.begin(), recentTimes_.end(), snapshot.time) != recentTimes_.end();
    if (!repeated) {
        recentTimes_.push_back(snapshot.time);
        if (recentTimes_.size() > kRecentSnapshots) recentTimes_.pop_front();
        if (snapshots == 0) {
            firstTime_ = latestTime_ = snapshot.time;
            firstArrival_ = now;
        }
        lastArrival_ = now;
        ++snapshots;
        ++snapshotsThisSecond;
    }
    // Events are passed on even from repeated or out-of-order snapshots; only those
    // ledger_.receive accepts are looked at.
    for (const net::Event& event : snapshot.events) {
        if (!ledger_.receive(ledgerIndex_, event)) continue;
        // The join announcement is recognised by its exact text, the player's name plus " joined".
        if (event.kind == uint8_t(net::EventKind::Message) && event.text == name + " joined") {
            ledger_.joined(ledgerIndex_, slot_, event.id);
        } else if (event.kind == uint8_t(net::EventKind::Spawn) && event.who == slot_) {
            haveSpawn_ = true;
            spawn_ = event.origin;
            // Every spawn event for this slot puts the body back at the spawn.
            body_.reset(spawn_);
        } else if (event.kind == uint8_t(net::EventKind::Hit) && event.who == slot_) {
            ++hitsConfirmed;
        }
    }
    // Only the newest snapshot tells where everyone is; one that arrives after
    // a newer one is counted but not used.
    if (repeated || (snapshots > 1 && snapshot.time < latestTime_)) return;
    // Gaps are measured only between snapshots that are used, so a late, reordered one adds no
    // short gap.
    if (latestArrival_ >= 0) gaps_.add(now - latestArrival_);
    latestArrival_ = now;
    latestTime_ = snapshot.time;
    firstTime_ = std::min(firstTime_, snapshot.time);
    intermission_ = snapshot.intermission != 0;
    // Cleared first, so a snapshot that does not list this slot leaves the player dead.
    alive_ = false;
    others_.clear();
    for (const net::SnapshotPlayer& p : snapshot.players) {
        bool alive = (p.flags & net::kSnapshotAliveFlag) != 0;
        if (p.id == slot_) {
            alive_ = alive;
            serverPosition_ = p.position;
        } else if (alive) {
            others_.push_back(p);
        }
    }
    // A new map is in play: fetch it like the first.
    if (phase == Phase::Playing && !downloading_ && snapshot.mapRevision != revision_) {
        startDownload(snapshot.mapRevision, 0, 0);
    }
}

void SimulatedPlayer::chooseIntent() {
    intentFrames_ = kMinIntentFrames + int(random_() % kIntentFrameRange);
    input_.forward = 1;
    // Yaw is 0 to 359 degrees, strafe is -1, 0 or 1; sprint is held 3 times in 4, jump 1 in 2,
    // crouch and redirect 1 in 4.
    input_.yaw = float(random_() % 360);
    input_.sprint = random_() % 4 != 0;
    input_.jump = random_() % 2 == 0;    // held: a hop on every landing
    input_.crouch = random_() % 4 == 0;  // while running: a slide
    input_.strafe = float(int(random_() % 3) - 1);
    input_.redirect = random_() % 4 == 0;
}

void SimulatedPlayer::moveBody() {
    // Decremented before the test, so the starting value 0 picks an intent on the first move.
    if (--intentFrames_ <= 0) chooseIntent();
    const MoveTuning tuning;
    switch (cheat_) {
        case LoadCheat::None:
            stepMovement(body_, input_, world_, float(kFrameSeconds), tuning);
            break;
        case LoadCheat::Teleport:
            stepMovement(body_, input_, world_, float(kFrameSeconds), tuning);
            // frames_ counts every state sent, so the jump comes on a multiple of 120 states that
            // falls on a frame when the body moves.
            if (frames_ % kTeleportFrames == 0) {
                float radians = input_.yaw * kDegreesToRadians;
                body_.position.x += std::cos(radians) * kTeleportDistance;
                body_.position.z += std::sin(radians) * kTeleportDistance;
            }
            break;
        case LoadCheat::Speed:
            // Three full movement steps a frame cover about three times the ground.
            for (int i = 0; i < kSpeedCheatSteps; ++i) {
                stepMovement(body_, input_, world_, float(kFrameSeconds), tuning);
            }
            break;
        case LoadCheat::Wall: {
            // Straight on at running speed, whatever stands in the way.
            float radians = input_.yaw * kDegreesToRadians;
            // runSpeed for one 1/60 s frame, with no collision test, and flagged on the ground
            // whatever lies beneath.
            float step = tuning.runSpeed * float(kFrameSeconds);
            body_.position.x += std::cos(radians) * step;
            body_.position.z += std::sin(radians) * step;
            body_.flags = kOnGround;
            break;
        }
    }
}

void SimulatedPlayer::sendState() {
    ++frames_;
    net::ClientState state;
    state.protocol = join_.protocol();
    state.sequence = ++stateSequence_;
    // Acknowledges the highest event the ledger holds for this player and the newest snapshot
    // used.
    state.ack = ledger_.highest(ledgerIndex_);
    state.snapshotAck = latestTime_;
    if (haveSpawn_) {
        // The body stays put without a decoded world, while dead or during intermission; its last
        // position is sent again.
        if (haveWorld_ && alive_ && !intermission_) moveBody();
        state.position = body_.position;
        state.yaw = input_.yaw;
        state.stateFlags = body_.flags;
    }
    send(net::PacketType::State, state);
}

void SimulatedPlayer::fire(double now) {
    // The timer moves on even when no shot is taken, so shots are at least 0.5 s apart.
    if (now < nextShot_) return;
    nextShot_ = now + kShotInterval;
    if (!alive_ || intermission_ || others_.empty()) return;
    // The eye of the body this player moves, as a game client shoots from its own view.
    net::vec3 from = haveSpawn_ ? body_.position : serverPosition_;
    net::vec3 eye{from.x, from.y + kEyeHeight, from.z};
    // The nearest player that is not standing on top of this one.
    const net::SnapshotPlayer* target = nullptr;
    for (const net::SnapshotPlayer& p : others_) {
        float d = distanceSquared(p.position, from);
        // Other players within 2.5 units are never targeted.
        if (d < kMinTargetDistance * kMinTargetDistance) continue;
        if (!target || d < distanceSquared(target->position, from)) target = &p;
    }
    if (!target) return;
    net::FireMessage shot;
    shot.protocol = join_.protocol();
    shot.seen = latestTime_;  // the snapshot it aims in
    shot.sequence = ++fireSequence_;
    shot.weapon = 0;
    shot.origin = eye;
    // The vector from the eye to the target's body centre, 0.9 above its position, left at its
    // full length.
    shot.direction = {target->position.x - eye.x, target->position.y + kBodyCentreHeight - eye.y,
                      target->position.z - eye.z};
    shot.target = target->id;
    send(net::PacketType::Fire, shot);
    ++shotsFired;
}

void SimulatedPlayer::fail(const std::string& why) {
    // Only the first reason is kept, and the ledger and server are left just once.
    if (phase == Phase::Failed) return;
    phase = Phase::Failed;
    failure = why;
    ledger_.leave(ledgerIndex_);
    leave();
}

template <class Record>
void SimulatedPlayer::send(net::PacketType type, const Record& record) {
    ByteWriter w;
    net::writeHeader(w, type);
    record.write(w);
    outbound.send(w.data);
}

void SimulatedPlayer::flushOutbound(double now) {
    // The outbound link is stepped once a frame; what it passes waits in the delay line, and only
    // what the delay line releases reaches the socket.
    outbound.step();
    std::vector<uint8_t> datagram;
    while (outbound.next(datagram)) outDelay_.send(datagram.data(), datagram.size(), now);
    while (outDelay_.next(now, datagram)) {
        socket_.sendTo(server_, datagram.data(), datagram.size());
    }
}
