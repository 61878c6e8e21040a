/*
 * Runs a headless game server with bots on the map for a set time, records how each bot moves, and
 * draws that over the map plan as SVG. mapTrails builds the server from the map's own solids,
 * steps it at a fixed tick and hands every active bot to follow on each tick. follow keeps one
 * Trail per player id: it starts a new path at each spawn, records falls below the kill height and
 * notes spots where the bot stayed put. The summary is reset, filled during the run, and then the
 * trails are written as polylines, crosses and rings just before the plan's closing tag.
 */
#include "maptool/map_trails.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "server/core/game_server.h"
#include "shared/map/map_plan.h"

namespace {

// Fixed step of 1/60 s; the run's time is the tick count times this, so results do not depend on
// the wall clock.
constexpr float kTick = 1.0f / 60.0f;
// Only every third tick becomes a path point, which gives 20 points per second of play; spawns and
// the last tick are sampled regardless.
constexpr int kTicksPerPoint = 3;
constexpr float kStuckRadius = 1.5f;
constexpr float kStuckSeconds = 5;

// Colours repeat after ten bots, so the eleventh trail gets the first colour again.
const char* const kColors[] = {"#E6194B", "#3CB44B", "#4363D8", "#F58231", "#911EB4",
                               "#42D4F4", "#F032E6", "#9A6324", "#000075", "#808000"};

// One bot's record: its paths between spawn and death, and where it got stuck
// (within kStuckRadius on the ground for kStuckSeconds).
struct Trail {
    // One path per life; a bot that dies and respawns starts a new one, so no line is drawn across
    // the map between death and spawn.
    std::vector<std::vector<vec3>> paths;
    std::vector<vec3> falls;
    std::vector<vec3> stuck;
    // Whether the bot was alive at the previous call; a change from false to true is taken as a
    // spawn.
    bool alive = false;
    vec3 anchor;  // where the bot has stayed near since anchorTime
    float anchorTime = 0;
    // Keeps one anchor from being reported again on every tick after the first five seconds.
    bool stuckMarked = false;
};

// Called once per tick for each active bot. distance is summed only between sampled points, so it
// is the length of the drawn polyline, not of every tick's movement.
void follow(Trail& trail, const ServerPlayer& p, float killy, float now, bool sample,
            TrailSummary& summary) {
    if (!p.alive) {
        // The dead keep the position they died at.
        if (trail.alive && p.position.y < killy) trail.falls.push_back(p.position);
        trail.alive = false;
        return;
    }
    // First live tick after a spawn, or the first tick of the run: the anchor is reset and the
    // spawn point is always sampled, so every path starts where the bot appeared.
    if (!trail.alive) {
        trail.paths.emplace_back();
        trail.anchor = p.position;
        trail.anchorTime = now;
        trail.stuckMarked = false;
        sample = true;
    }
    trail.alive = true;
    std::vector<vec3>& path = trail.paths.back();
    if (sample) {
        // The first point of a path adds no distance, so the total never bridges a death and
        // respawn.
        if (!path.empty()) summary.distance += math::distance(path.back(), p.position);
        path.push_back(p.position);
    }
    // Hops up and down in place are still stuck: only ground covered counts.
    vec3 moved = p.position - trail.anchor;
    // Horizontal distance only. Example: a bot 1 unit off in x and 1 in z is sqrt(2) ≈ 1.41 from
    // its anchor, still inside 1.5, so its stuck timer keeps running.
    if (std::sqrt(moved.x * moved.x + moved.z * moved.z) > kStuckRadius) {
        trail.anchor = p.position;
        trail.anchorTime = now;
        trail.stuckMarked = false;
    } else if (!trail.stuckMarked && now - trail.anchorTime >= kStuckSeconds) {
        trail.stuck.push_back(trail.anchor);
        trail.stuckMarked = true;
    }
}

}  // namespace

std::string mapTrails(const ToolMap& tool, const PropLibrary& props, int bots, float seconds,
                      TrailSummary& summary) {
    // follow only adds to the summary, so it must start from zero for this run alone.
    summary = TrailSummary();
    // The server adds the props' collision itself.
    MapDef own = tool.map;
    // Keeps only solids[0, ownSolids), dropping the prop solids that loadToolMap appended.
    own.solids.resize(tool.ownSolids);
    auto server = std::make_unique<GameServer>();
    server->startSandbox(std::move(own), props, bots);

    // One Trail per player slot, indexed by player id.
    std::vector<Trail> trails(server->players().size());
    // Example: 10 seconds gives lround(600) = 600 ticks. The loop then runs 601 times, because t =
    // 0 records the spawn state before any update.
    int ticks = int(std::lround(seconds / kTick));
    for (int t = 0; t <= ticks; ++t) {
        if (t > 0) server->update(kTick);
        float now = float(t) * kTick;
        // t == ticks forces the final position in even when the tick count is not a multiple of
        // three.
        bool sample = t % kTicksPerPoint == 0 || t == ticks;
        for (const ServerPlayer& p : server->players()) {
            if (p.active && p.bot)
                follow(trails[p.id], p, server->map().killy, now, sample, summary);
        }
    }
    for (Trail& trail : trails) {
        summary.falls += int(trail.falls.size());
        summary.stuckSpots += int(trail.stuck.size());
    }

    std::string plan = mapPlanSvg(tool.map, tool.ownSolids, props);
    std::ostringstream svg;
    // The plan's last closing tag is cut off, so the trail groups land inside the same svg
    // element; it is written back at the end.
    svg << plan.substr(0, plan.rfind("</svg>"));
    svg << "<g fill=\"none\" stroke-width=\"0.15\" stroke-linejoin=\"round\" "
           "stroke-linecap=\"round\" opacity=\"0.85\">\n";
    for (size_t i = 0; i < trails.size(); ++i) {
        const char* color = kColors[i % (sizeof kColors / sizeof kColors[0])];
        for (const std::vector<vec3>& path : trails[i].paths) {
            if (path.empty()) continue;
            // A dot at the first point of each path marks where the bot spawned.
            svg << "<circle cx=\"" << planNumber(path.front().x) << "\" cy=\""
                << planNumber(path.front().z) << "\" r=\"0.35\" fill=\"" << color << "\"/>\n";
            svg << "<polyline class=\"trail\" stroke=\"" << color << "\" points=\"";
            for (size_t k = 0; k < path.size(); ++k) {
                svg << (k ? " " : "") << planNumber(path[k].x) << "," << planNumber(path[k].z);
            }
            svg << "\"/>\n";
        }
    }
    // Falls and stuck rings go in a later group, so they are drawn over the trails.
    svg << "</g>\n<g stroke-width=\"0.3\">\n";
    for (const Trail& trail : trails) {
        for (const vec3& p : trail.falls) {
            // A cross 1.6 units wide centred on the fall: one diagonal from (x-0.8, z-0.8) down to
            // (x+0.8, z+0.8), then a move up 1.6 and the other diagonal back.
            svg << "<path class=\"fall\" stroke=\"#FF0000\" d=\"M" << planNumber(p.x - 0.8f) << ","
                << planNumber(p.z - 0.8f) << " l1.6,1.6 m0,-1.6 l-1.6,1.6\"/>\n";
        }
        for (const vec3& p : trail.stuck) {
            svg << "<circle class=\"stuck\" cx=\"" << planNumber(p.x) << "\" cy=\""
                << planNumber(p.z) << "\" r=\"1.2\" fill=\"none\" stroke=\"#FF8C00\"/>\n";
        }
    }
    // Closes the marker group and the svg element that was cut from the plan.
    svg << "</g>\n</svg>\n";
    return svg.str();
}
