#pragma once

// Bounds on what a real body can do between two states a client reports,
// worked out from the movement model's tuning: how far it can move across,
// how fast it can rise or fall, and that it never passes through or stands in
// a solid. The server judges every state it would apply against the last one
// it accepted from that player.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/core/server_status.h"
#include "shared/math/vec3.h"
#include "shared/physics/collision_world.h"
#include "shared/physics/movement.h"

enum class MovementCheckMode : uint8_t { Off, Log, Enforce };

// The limits, in map units and seconds. Each speed is the model's fastest
// legal one with a margin; the time allowance absorbs states that arrive
// bunched or spread by the network and the tick.
struct MovementBounds {
    float peakSpeed = 0;        // horizontal, judged per state
    float sustainedSpeed = 0;   // horizontal, judged over a window of states
    float riseSpeed = 0;        // upward, per state
    float fallSpeed = 0;        // downward, per state
    float stepRise = 0;         // a step or ledge taken at once
    float timeAllowance = 0;    // seconds added to the elapsed time of one state
    float windowAllowance = 0;  // the same for the window: a client stalled that long passes
    float distanceSlack = 0;    // units added to every distance bound
    float window = 0;           // seconds of the sustained-speed window
    float solidSlack = 0;       // units of a straight move allowed inside solids
    float cornerRate = 0;       // more of it per second elapsed: corners cut between states
    float longSilence = 0;      // after this long, the straight move is not traced

    static MovementBounds fromTuning(const MoveTuning& tuning);
};

// What the server keeps per player to judge its next state: the last accepted
// position, and the horizontal path of the accepted states of the last moments,
// so that the path over a window of most of a second can be measured.
struct MovementTrack {
    // Holds more than the window at any rate a client sends states, up to
    // 250 a second; a client that sends faster is judged over a shorter span.
    static constexpr size_t kSamples = 128;
    struct Sample {
        double time = 0;  // server seconds
        double path = 0;  // horizontal path accepted until then, from the track's start
    };

    vec3 position;    // last accepted
    double time = 0;  // when it was accepted, server seconds
    double path = 0;  // horizontal path accepted since the track started
    std::array<Sample, kSamples> samples{};
    size_t next = 0;   // where the next sample goes
    size_t count = 0;  // samples kept
};

struct MoveVerdict {
    MoveRefusal refusal = MoveRefusal::None;
    float distance = 0;  // what broke the bound: units moved (across, up or down)
    float elapsed = 0;   // seconds since the last accepted state
};

// Starts the track afresh at a place the server put the body (a spawn).
void restartTrack(MovementTrack& track, const vec3& position, double now);

// Judges a move to `to` at server time now; changes nothing.
MoveVerdict judgeMove(const MovementTrack& track, const vec3& to, double now,
                      const CollisionWorld& world, const MovementBounds& bounds);

// Takes the move as the new reference.
void acceptMove(MovementTrack& track, const vec3& to, double now);
