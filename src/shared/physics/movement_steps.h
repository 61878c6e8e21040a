#pragma once

// The parts of one movement step, private to the movement model: the working
// values a step carries from its branch to its outcome, and the functions
// that stepMovement calls in turn.

#include "shared/physics/movement.h"

namespace physics {

struct Step {
    MoveState& state;
    const MoveInput& input;
    const CollisionWorld& world;
    float dt;
    const MoveTuning& tuning;

    bool jumpPressed = false;
    bool crouchPressed = false;
    bool redirectPressed = false;
    vec3 direction = {};  // unit wish direction, or zero
    float amount = 0;
    vec3 right = {};

    bool crouched = false;
    bool slidingOn = false;
    float vy = 0;  // the branch's vertical velocity
    bool stepAllowed = true;
    bool liftAllowed = true;
    bool airborne = true;  // landing resets the time since landing
    bool jumped = false;   // blocks wall-runs
    bool wallRunContinues = false;
    float height = kStandingHeight;

    bool landed = false;
    bool touched = false;
    vec3 contact = {};  // normal of the last contact in the substeps

    bool viewSliding = false;
    bool viewWallRunning = false;
};

// movement_branches.cpp: the velocity for the step, by the state it starts in.
void groundBranch(Step& s);
void airBranch(Step& s);
void wallRunBranch(Step& s);

// movement_walls.cpp: how an airborne body takes hold of what it touched.
// A climb onto the ledge in front of the contact; false when there is none.
bool startLedgeClimb(Step& s);
// A run along the contact wall, or plain flight when it does not qualify.
void startWallRun(Step& s);
// A wall within 0.4 units beside the body, in the direction it pushes.
void findWallBeside(Step& s);

}  // namespace physics
