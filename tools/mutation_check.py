#!/usr/bin/env python3
"""Changes the movement model and the bots one rule at a time and reports which
changes no test catches.

Each mutant is one edit of one source: every tuning default (made 10 % larger),
the order or a condition of a movement step, a bot rule. The repository is
copied to a scratch folder once; for each mutant the edited file is written
there, only the affected test program is rebuilt (-O0, no debug information,
which computes the same floats as the CI build) and run, and the file is put
back. Usage, from the repository:

    python3 tools/mutation_check.py [--only TEXT]... [--work /tmp/qv-mutants] [-j 2]

It prints one line per mutant, "caught" with the first failing test or "NOT CAUGHT",
and a summary; the exit status is 1 when a mutant was not caught.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

PHYSICS = "test_physics"
BOTS = "test_bots"
MOVEMENT_H = "src/shared/physics/movement.h"
MOVEMENT = "src/shared/physics/movement.cpp"
BRANCHES = "src/shared/physics/movement_branches.cpp"
WALLS = "src/shared/physics/movement_walls.cpp"
COLLIDE = "src/shared/physics/movement_collide.cpp"
BOT = "src/server/bots/bot_controller.cpp"
BOT_H = "src/server/bots/bot_controller.h"
CORE = "src/server/core/server.cpp"

QUICK = {PHYSICS: "-CollisionGrid.*", BOTS: "-BuiltinMaps/BotsOnMap.*"}

# (name, program, file, text, replacement): the text must occur exactly once.
STEP_MUTANTS = [
    ("backward scale on forward input", PHYSICS, MOVEMENT,
     "if (f < 0) f *= s.tuning.backwardScale;", "if (f > 0) f *= s.tuning.backwardScale;"),
    ("amount not capped at 1", PHYSICS, MOVEMENT,
     "s.amount = length > 1 ? 1 : length;", "s.amount = length;"),
    ("ledge climb rises over 0.6", PHYSICS, MOVEMENT,
     "std::min(1.0f, q / 0.65f)", "std::min(1.0f, q / 0.6f)"),
    ("ledge climb reaches from 0.6", PHYSICS, MOVEMENT,
     "std::clamp((q - 0.65f) / 0.35f", "std::clamp((q - 0.6f) / 0.4f"),
    ("ledge climb ends only below 0", PHYSICS, MOVEMENT,
     "if (m.mantleRemaining <= 0) {\n        m.airJumps = 1;",
     "if (m.mantleRemaining < 0) {\n        m.airJumps = 1;"),
    ("ledge climb keeps no crouch bit", PHYSICS, MOVEMENT,
     "m.flags &= kCrouched;", "m.flags = 0;"),
    ("ledge climb restores no air jump", PHYSICS, MOVEMENT,
     "m.airJumps = 1;\n        m.velocity = m.mantleExitVelocity;",
     "m.velocity = m.mantleExitVelocity;"),
    ("crouch while wall-running", PHYSICS, MOVEMENT,
     "if (!(m.flags & kWallRunning) && s.input.crouch) {", "if (s.input.crouch) {"),
    ("kept crouch keeps sliding without crouch held", PHYSICS, MOVEMENT,
     "if (s.crouched && s.input.crouch) s.slidingOn = wasSliding;",
     "if (s.crouched) s.slidingOn = wasSliding;"),
    ("substeps of 0.25", PHYSICS, MOVEMENT,
     "kMaxSubstepLength = 0.2f;", "kMaxSubstepLength = 0.25f;"),
    ("substep cap 2048", PHYSICS, MOVEMENT,
     "kMaxSubsteps = 1024;", "kMaxSubsteps = 2048;"),
    ("z before x in a substep", PHYSICS, MOVEMENT,
     "for (int axis : {0, 2}) {\n            float d", "for (int axis : {2, 0}) {\n            float d"),
    ("no step-up on a hit", PHYSICS, MOVEMENT,
     "if (s.stepAllowed && physics::stepUp(", "if (false && physics::stepUp("),
    ("contact normal along the move", PHYSICS, MOVEMENT,
     "float facing = d > 0 ? -1.0f : 1.0f;", "float facing = d > 0 ? 1.0f : -1.0f;"),
    ("landing on any vertical hit", PHYSICS, MOVEMENT,
     "if (delta.y < 0) s.landed = true;", "s.landed = true;"),
    ("grounded push-out lands while rising", PHYSICS, MOVEMENT,
     "if (out.grounded && m.velocity.y <= 0) {", "if (out.grounded) {"),
    ("ceiling push-out keeps rising", PHYSICS, MOVEMENT,
     "if (out.ceiling && m.velocity.y > 0) m.velocity.y = 0;", ""),
    ("wall push-out removes speed away from the wall too", PHYSICS, MOVEMENT,
     "float vn = std::min(0.0f, math::dot(m.velocity, out.wallNormal));",
     "float vn = math::dot(m.velocity, out.wallNormal);"),
    ("ground snap ignores the probe's box", PHYSICS, MOVEMENT,
     "if (probeHit) y = std::max(y, probe.y);", ""),
    ("ground snap reaches its full distance", PHYSICS, MOVEMENT,
     "if (g < reach) {", "if (g <= reach) {"),
    ("every grounding resets the landing time", PHYSICS, MOVEMENT,
     "if (s.airborne) m.timeSinceLanding = 0;", "m.timeSinceLanding = 0;"),
    ("crouch in the air still grabs walls", PHYSICS, MOVEMENT,
     "if (s.input.crouch) return;\n    if (s.touched)", "if (s.touched)"),
    ("ledge climb needs a wider facing", PHYSICS, MOVEMENT,
     "math::dot(s.direction, s.contact) < -0.64f", "math::dot(s.direction, s.contact) < -0.5f"),
    ("wall run tried before the ledge climb", PHYSICS, MOVEMENT,
     "if (facingWall && startLedgeClimb(s)) return;\n        startWallRun(s);",
     "startWallRun(s);\n        if (!(m.flags & kWallRunning) && facingWall) startLedgeClimb(s);"),
    ("no input still looks for a wall beside", PHYSICS, MOVEMENT,
     "if (s.jumped || s.amount == 0) return;", "if (s.jumped) return;"),
    ("eye height eases at 12", PHYSICS, MOVEMENT, "14 * s.dt", "12 * s.dt"),
    ("crouched eye height 1.0", PHYSICS, MOVEMENT_H, "kCrouchedEyeHeight = 0.95f;",
     "kCrouchedEyeHeight = 1.0f;"),
    ("standing eye height 1.7", PHYSICS, MOVEMENT_H, "kEyeHeight = 1.62f;", "kEyeHeight = 1.7f;"),
    ("view roll eases at 8", PHYSICS, MOVEMENT, "10 * s.dt", "8 * s.dt"),
    ("view tilt the other way", PHYSICS, MOVEMENT,
     "> 0 ? t.wallRunTilt : -t.wallRunTilt", "> 0 ? -t.wallRunTilt : t.wallRunTilt"),
    ("field of view eases at 6", PHYSICS, MOVEMENT, "8 * s.dt", "6 * s.dt"),
    ("jump pressed while held", PHYSICS, MOVEMENT,
     "s.jumpPressed = input.jump && !state.prevJump;", "s.jumpPressed = input.jump;"),
    ("crouch pressed while held", PHYSICS, MOVEMENT,
     "s.crouchPressed = input.crouch && !state.prevCrouch;", "s.crouchPressed = input.crouch;"),
    ("redirect pressed while held", PHYSICS, MOVEMENT,
     "s.redirectPressed = input.redirect && !state.prevRedirect;",
     "s.redirectPressed = input.redirect;"),
    ("slide cooldown does not run down", PHYSICS, MOVEMENT,
     "state.slideCooldown = std::max(0.0f, state.slideCooldown - dt);", ""),
    ("wall cooldown does not run down", PHYSICS, MOVEMENT,
     "state.wallCooldown = std::max(0.0f, state.wallCooldown - dt);", ""),
    ("time since jump does not run", PHYSICS, MOVEMENT, "state.timeSinceJump += dt;", ""),
    ("time since landing does not run", PHYSICS, MOVEMENT, "state.timeSinceLanding += dt;", ""),
    ("slide armed only in the air", PHYSICS, MOVEMENT,
     "if (!wasOnGround || s.crouchPressed) state.slideArmed = true;",
     "if (!wasOnGround) state.slideArmed = true;"),
    ("air branch before the wall-run branch", PHYSICS, MOVEMENT,
     "if (state.flags & kWallRunning) {\n        wallRunBranch(s);\n    } else if (!wasOnGround) {\n        airBranch(s);",
     "if (!wasOnGround && !(state.flags & kWallRunning)) {\n        airBranch(s);\n    } else if (state.flags & kWallRunning) {\n        wallRunBranch(s);"),
    ("no fall speed limit", PHYSICS, MOVEMENT,
     "state.velocity.y = std::max(s.vy, -tuning.maxFallSpeed);", "state.velocity.y = s.vy;"),
    ("step and lift allowed in the air", PHYSICS, MOVEMENT,
     "if (!wasOnGround) {\n        s.stepAllowed = false;", "if (false) {\n        s.stepAllowed = false;"),
    ("ground snap while rising", PHYSICS, MOVEMENT,
     "s.stepAllowed && state.velocity.y <= 0 && snapToGround(s)", "s.stepAllowed && snapToGround(s)"),
    ("ledge climb view keeps the crouch of the input", PHYSICS, MOVEMENT,
     "s.crouched = state.flags & kCrouched;\n        updateView(s);", "updateView(s);"),
    # The branches.
    ("rescale from any speed", PHYSICS, BRANCHES,
     "kMinRescaleSpeed = 0.0001f;", "kMinRescaleSpeed = 0.5f;"),
    ("still below 0.1", PHYSICS, BRANCHES, "kStillSpeed = 0.01f;", "kStillSpeed = 0.1f;"),
    ("steering wish speed without the amount", PHYSICS, BRANCHES,
     "float add = s.tuning.airSpeed * s.amount - math::dot(m.velocity, s.direction);",
     "float add = s.tuning.airSpeed - math::dot(m.velocity, s.direction);"),
    ("redirect full strength until the end of the window", PHYSICS, BRANCHES,
     "if (m.timeSinceJump > t.redirectFullTime) {", "if (m.timeSinceJump > t.redirectWindow) {"),
    ("redirect without its strength", PHYSICS, BRANCHES, "k *= t.redirectStrength;", ""),
    ("redirect without its limit", PHYSICS, BRANCHES,
     "if (length > limit) change *= limit / length;", ""),
    ("redirect without amount", PHYSICS, BRANCHES,
     "if (!(s.amount > 0 && m.timeSinceJump < t.redirectWindow)) return;",
     "if (!(m.timeSinceJump < t.redirectWindow)) return;"),
    ("friction without the stop speed", PHYSICS, BRANCHES,
     "t.friction * std::max(h, t.stopSpeed) * s.dt", "t.friction * h * s.dt"),
    ("ground acceleration not limited", PHYSICS, BRANCHES,
     "add = std::min(add, speed * t.groundAccel * s.dt);", ""),
    ("slide steers before it slows", PHYSICS, BRANCHES,
     "    setHorizontalSpeed(\n        m.velocity, std::max(0.0f, speed * std::pow(t.slideDecay, s.dt) - t.slideFriction * s.dt));\n    steer(s);",
     "    steer(s);\n    setHorizontalSpeed(\n        m.velocity, std::max(0.0f, speed * std::pow(t.slideDecay, s.dt) - t.slideFriction * s.dt));"),
    ("slide ends at its end speed", PHYSICS, BRANCHES,
     "s.slidingOn = m.horizontalSpeed() >= t.slideEndSpeed;",
     "s.slidingOn = m.horizontalSpeed() > t.slideEndSpeed + 0.1f;"),
    ("hop penalty at the window's end too", PHYSICS, BRANCHES,
     "if (m.timeSinceLanding < t.hopWindow) {", "if (m.timeSinceLanding <= t.hopWindow + 0.01f) {"),
    ("hop loss below the floor", PHYSICS, BRANCHES,
     "setHorizontalSpeed(m.velocity, std::max(t.hopSpeedFloor, h - t.hopSpeedLoss));",
     "setHorizontalSpeed(m.velocity, h - t.hopSpeedLoss);"),
    ("ground jump keeps the coyote time", PHYSICS, BRANCHES,
     "    m.coyoteTimer = 0;\n    m.timeSinceJump = 0;\n    s.jumped = true;",
     "    m.timeSinceJump = 0;\n    s.jumped = true;"),
    ("ground jump keeps sliding", PHYSICS, BRANCHES,
     "    s.jumped = true;\n    s.slidingOn = false;", "    s.jumped = true;"),
    ("ground jump redirects without a press", PHYSICS, BRANCHES,
     "    s.airborne = true;\n    if (s.redirectPressed) redirect(s);",
     "    s.airborne = true;\n    redirect(s);"),
    ("wall jump keeps the speed into the wall", PHYSICS, BRANCHES,
     "m.velocity.x - d * n.x + t.wallJumpPush", "m.velocity.x + t.wallJumpPush"),
    ("wall jump restores no air jump", PHYSICS, BRANCHES,
     "    m.wallJumpGrace = 0;\n    m.airJumps = 1;\n    m.timeSinceJump = 0;\n    m.lastWallNormal = n;",
     "    m.wallJumpGrace = 0;\n    m.timeSinceJump = 0;\n    m.lastWallNormal = n;"),
    ("wall jump remembers no height", PHYSICS, BRANCHES,
     "    m.lastWallNormal = n;\n    m.lastWallHeight = m.position.y;\n    s.jumped = true;",
     "    m.lastWallNormal = n;\n    s.jumped = true;"),
    ("air jump capped by the speed before only", PHYSICS, BRANCHES,
     "float cap = std::max(t.doubleJumpSteer, before);", "float cap = before;"),
    ("air jump adds its full speed", PHYSICS, BRANCHES,
     "m.velocity.y + 0.5f * t.doubleJumpSpeed()", "m.velocity.y + t.doubleJumpSpeed()"),
    ("wall cooldown 0.3", PHYSICS, BRANCHES, "kWallCooldown = 0.35f;", "kWallCooldown = 0.3f;"),
    ("leaving a wall keeps the old grace", PHYSICS, BRANCHES,
     "m.wallJumpGrace = grace ? s.tuning.coyoteTime : 0;",
     "if (grace) m.wallJumpGrace = s.tuning.coyoteTime;"),
    ("no fade at the end of a run", PHYSICS, BRANCHES,
     "if (m.wallRunTime > t.wallRunFadeStart) {", "if (false) {"),
    ("wall-run acceleration without its half unit", PHYSICS, BRANCHES,
     "* t.wallRunAccel * s.dt + 0.5f * s.dt);", "* t.wallRunAccel * s.dt);"),
    ("lift while fading", PHYSICS, BRANCHES,
     "if (m.wallRunTime <= t.wallRunFadeStart && vy < ceiling) {", "if (vy < ceiling) {"),
    ("idle wall gravity without the ramp", PHYSICS, BRANCHES,
     "t.gravity * std::max(t.wallRunIdleGravity, r) * s.dt", "t.gravity * t.wallRunIdleGravity * s.dt"),
    ("ground resets no last wall", PHYSICS, BRANCHES, "m.lastWallNormal = {};\n", ""),
    ("boost within the slide cooldown", PHYSICS, BRANCHES,
     "if (m.slideCooldown <= 0) {", "if (m.slideCooldown <= 1) {"),
    ("slide start ignores a held jump", PHYSICS, BRANCHES,
     "            if (s.input.jump) {\n                groundJump(s);\n            } else {\n                slide(s);\n            }",
     "            slide(s);"),
    ("sprint backward runs", PHYSICS, BRANCHES,
     "s.input.sprint && s.input.forward > 0", "s.input.sprint"),
    ("coyote jump before the late wall jump", PHYSICS, BRANCHES,
     "if (m.wallJumpGrace > 0) {\n            // The late", "if (m.wallJumpGrace > 0 && m.coyoteTimer <= 0) {\n            // The late"),
    ("late wall jump redirects once", PHYSICS, BRANCHES,
     "            wallJump(s, m.lastWallNormal);\n            if (s.redirectPressed) redirect(s);",
     "            wallJump(s, m.lastWallNormal);"),
    ("air jump without air jumps left", PHYSICS, BRANCHES,
     "} else if (m.airJumps >= 1) {", "} else {"),
    ("jumps keep the grace timers", PHYSICS, BRANCHES,
     "        m.coyoteTimer = 0;\n        m.wallJumpGrace = 0;\n    } else {",
     "    } else {"),
    ("wall push counts beyond 0.4", PHYSICS, BRANCHES,
     "if (s.amount > 0 && push < 0.5f) {", "if (s.amount > 0 && push < 0.4f) {"),
    ("pushing away counts from 0.6", PHYSICS, BRANCHES,
     "} else if (push > 0.7f) {", "} else if (push > 0.6f) {"),
    ("running along backward", PHYSICS, BRANCHES,
     "runningAlong = math::dot(s.direction, u) > -0.5f;", "runningAlong = true;"),
    ("wall probe at 0.2", PHYSICS, BRANCHES,
     "vec3{n.x, 0, n.z} * 0.15f;", "vec3{n.x, 0, n.z} * 0.2f;"),
    ("slow run continues", PHYSICS, BRANCHES,
     " || a < 0.5f * t.wallRunMinSpeed;", ";"),
    ("lost wall leaves without grace", PHYSICS, BRANCHES,
     "leaveWall(s, n, true);", "leaveWall(s, n, false);"),
    ("crouch press keeps running", PHYSICS, BRANCHES,
     "} else if (s.crouchPressed || m.awayTime >= t.wallDetachDelay) {",
     "} else if (m.awayTime >= t.wallDetachDelay) {"),
    # Walls, ledges and the shaped-wall search.
    ("ledge probe 0.35 ahead", PHYSICS, WALLS, "kLedgeReach = 0.3f;", "kLedgeReach = 0.35f;"),
    ("wall reach 0.45", PHYSICS, WALLS, "kWallReach = 0.4f;", "kWallReach = 0.45f;"),
    ("same wall within 0.8", PHYSICS, WALLS, "kSameWallDot = 0.9f;", "kSameWallDot = 0.8f;"),
    ("push toward a wall from 0.35", PHYSICS, WALLS, "kPushToward = 0.3f;", "kPushToward = 0.35f;"),
    ("shaped walls up to 0.5 steep", PHYSICS, WALLS, "kMaxWallNormalY = 0.3f;", "kMaxWallNormalY = 0.5f;"),
    ("wall reach in 6 bisections", PHYSICS, WALLS, "kReachBisections = 12;", "kReachBisections = 6;"),
    ("ledge of exactly the limit refused", PHYSICS, WALLS,
     "if (!(h > 0 && h <= s.tuning.mantleMaxHeight)) return false;",
     "if (!(h > 0 && h < s.tuning.mantleMaxHeight)) return false;"),
    ("ledge climb without room above", PHYSICS, WALLS,
     "if (s.world.overlaps(playerHull(above, s.height))) return false;", ""),
    ("ledge climb takes 0.12 h", PHYSICS, WALLS,
     "m.mantleDuration = 0.1f * h + 0.12f;", "m.mantleDuration = 0.12f * h + 0.12f;"),
    ("ledge exit speed not capped", PHYSICS, WALLS,
     "if (speed > s.tuning.runSpeed) exit *= s.tuning.runSpeed / speed;", ""),
    ("same wall from above", PHYSICS, WALLS,
     "m.position.y < m.lastWallHeight", "m.position.y < m.lastWallHeight + 1"),
    ("same wall in its cooldown", PHYSICS, WALLS,
     "allowed = allowed && m.wallCooldown <= 0 &&", "allowed = allowed &&"),
    ("wall run after a jump", PHYSICS, WALLS,
     "bool allowed = s.touched && !s.jumped;", "bool allowed = s.touched;"),
    ("wall run keeps the speed into the wall", PHYSICS, WALLS,
     "    m.velocity.x = along.x;\n    m.velocity.z = along.z;\n", ""),
    ("wall run keeps the coyote time", PHYSICS, WALLS,
     "    m.coyoteTimer = 0;\n    m.airJumps = 1;\n    m.velocity.x = along.x;",
     "    m.airJumps = 1;\n    m.velocity.x = along.x;"),
    ("wall beside on z before x", PHYSICS, WALLS,
     "for (int axis : {0, 2}) {\n        float toward", "for (int axis : {2, 0}) {\n        float toward"),
    ("no shaped-wall search", PHYSICS, WALLS,
     "if (s.world.solids.empty()) return;\n    // A shaped wall", "return;\n    // A shaped wall"),
    ("shaped wall reached by the full reach", PHYSICS, WALLS,
     "m.position -= n * std::max(0.0f, kWallReach - p);", "m.position -= n * kWallReach;"),
    ("shaped wall behind the push", PHYSICS, WALLS,
     "if (!(math::dot(dir, n) < -kPushToward)) return;", "if (!(math::dot(dir, n) < kPushToward)) return;"),
    ("reaching a wall not cut back", PHYSICS, WALLS,
     "if (!s.world.overlaps(playerHull(m.position, s.height))) return;\n    float clear", "return;\n    float clear"),
    # How a body meets the world.
    ("skin of 0.002", PHYSICS, COLLIDE, "kSkin = 0.001f;", "kSkin = 0.002f;"),
    ("a step gains 0.05", PHYSICS, COLLIDE, "kMinStepGain = 0.01f;", "kMinStepGain = 0.05f;"),
    ("three push-out passes", PHYSICS, COLLIDE, "kLeavePasses = 4;", "kLeavePasses = 3;"),
    ("floors steeper than 0.75", PHYSICS, COLLIDE, "kFloorNormalY = 0.7f;", "kFloorNormalY = 0.75f;"),
    ("step up without room above", PHYSICS, COLLIDE,
     "    test.y += stepHeight;\n    if (world.overlaps(playerHull(test, height))) return false;",
     "    test.y += stepHeight;"),
    ("lift of zero refused", PHYSICS, COLLIDE, "if (t >= 0 && !world", "if (t > 0 && !world"),
    ("push-out may end in a box", PHYSICS, COLLIDE,
     "if (overlapsNewBox(world, hull, playerHull(next, height))) {\n            next = position;",
     "if (false) {\n            next = position;"),
    ("box snap on the far side", PHYSICS, COLLIDE,
     "coordinate = component(box, axis, false) - kHullHalfWidth - kSkin;",
     "coordinate = component(box, axis, false) - kHullHalfWidth;"),
    # The bots.
    ("bots turn 330 degrees a second", BOTS, BOT, "kTurnRate = 300;", "kTurnRate = 330;"),
    ("bots walk within 66 degrees", BOTS, BOT, "kWalkAngle = 60;", "kWalkAngle = 66;"),
    ("target reached within 2.2", BOTS, BOT, "kTargetReached = 2;", "kTargetReached = 2.2f;"),
    ("targets spread 4.4", BOTS, BOT, "kTargetSpread = 4;", "kTargetSpread = 4.4f;"),
    ("stuck below 1.1", BOTS, BOT, "kStuckSpeed = 1;", "kStuckSpeed = 1.1f;"),
    ("stuck hop after 0.33", BOTS, BOT, "kStuckHop = 0.3f;", "kStuckHop = 0.33f;"),
    ("stuck retarget after 1.1", BOTS, BOT, "kStuckRetarget = 1;", "kStuckRetarget = 1.1f;"),
    ("retarget within 3 to 9 s", BOTS, BOT, "random(3, 8)", "random(3, 9)"),
    ("sprint chance 0.44", BOTS, BOT, "random(0, 1) < 0.4f;", "random(0, 1) < 0.44f;"),
    ("strafe left chance 0.44", BOTS, BOT, "r < 0.4f ? -1.0f", "r < 0.44f ? -1.0f"),
    ("strafe right up to 0.88", BOTS, BOT, "r < 0.8f ? 1.0f", "r < 0.88f ? 1.0f"),
    ("strafe held up to 1 s", BOTS, BOT, "random(0.2f, 0.9f)", "random(0.2f, 1.0f)"),
    ("hops up to 5.5 s apart", BOTS, BOT, "random(1.5f, 5)", "random(1.5f, 5.5f)"),
    ("first hop after 2.2 s", BOTS, BOT_H, "float jumpTimer = 2;", "float jumpTimer = 2.2f;"),
    ("target offsets drawn z first", BOTS, BOT,
     "    bot.target.x += random(-kTargetSpread, kTargetSpread);\n    bot.target.z += random(-kTargetSpread, kTargetSpread);",
     "    bot.target.z += random(-kTargetSpread, kTargetSpread);\n    bot.target.x += random(-kTargetSpread, kTargetSpread);"),
    ("sprint drawn before the timer", BOTS, BOT,
     "    bot.retargetTimer = random(3, 8);\n    bot.sprint = random(0, 1) < 0.4f;",
     "    bot.sprint = random(0, 1) < 0.4f;\n    bot.retargetTimer = random(3, 8);"),
    ("retarget timer runs after the check", BOTS, BOT,
     "    b.retargetTimer -= dt;\n    float dx", "    float dx"),
    ("forward judged after the turn", BOTS, BOT,
     "input.forward = std::fabs(diff) < kWalkAngle ? 1.0f : 0.0f;",
     "input.forward = std::fabs(wrapDegrees(desired - b.yaw)) < kWalkAngle ? 1.0f : 0.0f;"),
    ("turn not limited", BOTS, BOT,
     "b.yaw = wrapDegrees(b.yaw + std::clamp(diff, -kTurnRate * dt, kTurnRate * dt));",
     "b.yaw = wrapDegrees(b.yaw + diff);"),
    ("turn the long way", BOTS, BOT,
     "float diff = wrapDegrees(desired - b.yaw);", "float diff = desired - b.yaw;"),
    ("moving bots keep their stuck time", BOTS, BOT,
     "        b.stuckTime = 0;\n        hop = b.jumpTimer <= 0;", "        hop = b.jumpTimer <= 0;"),
    ("stuck bots wait for the hop timer", BOTS, BOT,
     "hop = b.jumpTimer <= 0 || b.stuckTime > kStuckHop;", "hop = b.jumpTimer <= 0;"),
    ("stuck time kept after the retarget", BOTS, BOT,
     "            pickTarget(server, b);\n            b.stuckTime = 0;",
     "            pickTarget(server, b);"),
    ("jump timer runs only while moving", BOTS, BOT,
     "    b.jumpTimer -= dt;\n    bool hop = false;",
     "    bool hop = false;\n    if (b.state.horizontalSpeed() >= kStuckSpeed) b.jumpTimer -= dt;"),
    ("pitch not written back", BOTS, CORE, "        p.pitch = 0;\n", ""),
    ("flags not written back", BOTS, CORE, "        p.stateFlags = pose.stateFlags;\n", ""),
    ("sprint ignored", BOTS, BOT, "input.sprint = b.sprint;", ""),
    ("strafe ignored", BOTS, BOT, "input.strafe = b.strafe;", ""),
    ("index without rejection", BOTS, BOT,
     "        while (uint32_t(product) < threshold) product = uint64_t(rng()) * n;", ""),
    ("index by modulo", BOTS, BOT,
     "    return uint32_t(product >> 32);", "    return uint32_t(product % n);"),
]


def tuning_mutants(root):
    """Every default of MoveTuning made 10 % larger."""
    text = open(os.path.join(root, MOVEMENT_H)).read()
    body = text[text.index("struct MoveTuning {"):]
    body = body[:body.index("};")]
    mutants = []
    for line in body.splitlines():
        m = re.match(r"\s*float (\w+) = ([0-9.]+)f?;", line)
        if not m:
            continue
        name, value = m.group(1), float(m.group(2))
        old = line.strip().split("//")[0].strip()
        new = "float %s = %sf;" % (name, repr(round(value * 1.1, 6)))
        mutants.append(("tuning " + name, PHYSICS, MOVEMENT_H, old, new))
    return mutants


def head(root):
    return subprocess.check_output(["git", "-C", root, "rev-parse", "HEAD"], text=True).strip()


def sync_tests(root, source, synced):
    """Brings the copy's tests up to the repository's last commit, so that tests
    committed during a long check count for the mutants still to come. Returns
    the commit now copied."""
    now = head(root)
    if now == synced:
        return synced
    changed = subprocess.check_output(
        ["git", "-C", root, "diff", "--name-only", synced, now, "--", "tests"], text=True)
    for path in changed.split():
        copy = os.path.join(source, path)
        try:
            content = subprocess.check_output(["git", "-C", root, "show", now + ":" + path])
        except subprocess.CalledProcessError:
            continue  # removed
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        open(copy, "wb").write(content)
    return now


def run(cmd, cwd, log):
    with open(log, "w") as out:
        return subprocess.call(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)


def failed_tests(log):
    names = []
    for line in open(log, errors="replace"):
        m = re.match(r"\[  FAILED  \] ([A-Za-z]\S*)", line)
        if m and m.group(1) not in names and "," not in m.group(1):
            names.append(m.group(1))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", action="append", default=[],
                        help="run the mutants whose name holds this text (repeatable)")
    parser.add_argument("--work", default="/tmp/qv-mutants")
    parser.add_argument("-j", default="2")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = args.work
    source = os.path.join(work, "source")
    build = os.path.join(work, "build")
    for folder in ("src", "tests", "assets", "maps"):
        shutil.rmtree(os.path.join(source, folder), ignore_errors=True)
        # Fresh times, so that objects built from an earlier mutant are rebuilt.
        shutil.copytree(os.path.join(root, folder), os.path.join(source, folder),
                        copy_function=shutil.copy)
    shutil.copy(os.path.join(root, "CMakeLists.txt"), source)
    configure = ["cmake", "-S", source, "-B", build, "-DQV_TESTS=ON", "-DCMAKE_BUILD_TYPE=Debug",
                 "-DCMAKE_CXX_FLAGS_DEBUG=-O0"]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    if run(configure, work, os.path.join(work, "configure.log")) != 0:
        sys.exit("configuring failed: see %s/configure.log" % work)

    # The bots first, then the tuning, then the movement steps.
    ordered = [m for m in STEP_MUTANTS if m[1] == BOTS] + tuning_mutants(root) + \
        [m for m in STEP_MUTANTS if m[1] == PHYSICS]
    mutants = [m for m in ordered if not args.only or any(o in m[0] for o in args.only)]
    programs = sorted({m[1] for m in mutants})
    for program in programs:
        log = os.path.join(work, "baseline-%s.log" % program)
        if run(["cmake", "--build", build, "-j", args.j, "--target", program], work, log) != 0:
            sys.exit("the unchanged %s does not build: see %s" % (program, log))
        if run([os.path.join(build, program)], build, log) != 0:
            sys.exit("the unchanged %s fails: see %s" % (program, log))

    missed = []
    caught = 0
    synced = head(root)
    for name, program, path, old, new in mutants:
        synced = sync_tests(root, source, synced)
        target = os.path.join(source, path)
        original = open(target).read()
        if original.count(old) != 1:
            print("%-55s SKIPPED: the text occurs %d times" % (name, original.count(old)))
            missed.append(name + " (not applied)")
            continue
        log = os.path.join(work, "mutant.log")
        try:
            open(target, "w").write(original.replace(old, new))
            if run(["cmake", "--build", build, "-j", args.j, "--target", program], work, log) != 0:
                print("%-55s does not build (see the text)" % name)
                missed.append(name + " (does not build)")
                continue
            # The slow tests first left out: the grid's tests compare two worlds under
            # the same model, and the bots' map walk is a property that the trace
            # covers; they run when the rest does not catch the mutant.
            status = run([os.path.join(build, program), "--gtest_filter=" + QUICK[program],
                          "--gtest_fail_fast"], build, log)
            if status == 0:
                status = run([os.path.join(build, program)], build, log)
        finally:
            open(target, "w").write(original)
        failed = failed_tests(log)
        if status != 0:
            print("%-55s caught by %s" % (name, ", ".join(failed) or "a crash"), flush=True)
            caught += 1
        else:
            print("%-55s NOT CAUGHT" % name, flush=True)
            missed.append(name)
    print("\n%d mutants, %d caught, %d not caught%s" % (len(mutants), caught, len(missed),
                                            (": " + "; ".join(missed)) if missed else ""))
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
