/*
 * Produces what the check command prints for a loaded map: one line of counts, and warnings about
 * limits exceeded, props with no collision shape, and spawns that are blocked, outside the ground
 * extent of the boxes, or below the kill height. Blocked spawns are found by testing a standing
 * hull against a CollisionWorld built from the map.
 */
#include "maptool/map_check.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "shared/physics/collision_world.h"

namespace {

// The player's hull standing at a spawn: 0.7 wide, 1.8 high.
Aabb hullAt(const vec3& feet) {
    // Centred on the spawn across the ground, feet at its height.
    return {{feet.x - 0.35f, feet.y, feet.z - 0.35f},
            {feet.x + 0.35f, feet.y + 1.8f, feet.z + 0.35f}};
}

std::string point(const vec3& p) {
    std::ostringstream out;
    out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    return out.str();
}

}  // namespace

std::string mapSummary(const ToolMap& tool) {
    const MapDef& map = tool.map;
    std::ostringstream out;
    out << tool.label << ": " << map.boxes.size() << " boxes, " << tool.ownSolids << " solids";
    // Solids past ownSolids come from props, as the summary says.
    if (map.solids.size() > tool.ownSolids) {
        out << " (+" << map.solids.size() - tool.ownSolids << " from props)";
    }
    out << ", " << map.props.size() << " props, " << map.spawns.size() << " spawns";
    return out.str();
}

std::vector<std::string> mapWarnings(const ToolMap& tool, const PropLibrary& props) {
    const MapDef& map = tool.map;
    std::vector<std::string> lines;
    auto warn = [&](const std::string& text) {
        lines.push_back(tool.label + ": warning: " + text);
    };

    struct Limit {
        const char* what;
        size_t count, limit;
    };
    const Limit limits[] = {{"boxes", map.boxes.size(), kMaxMapBoxes},
                            {"solids", map.solids.size(), kMaxMapSolids},
                            {"props", map.props.size(), kMaxMapProps},
                            {"spawns", map.spawns.size(), kMaxMapSpawns}};
    for (const Limit& l : limits) {
        if (l.count > l.limit) {
            std::ostringstream out;
            out << "over the limits: " << l.count << " " << l.what << ", at most " << l.limit;
            warn(out.str());
        }
    }

    std::set<std::string> passable;
    for (const MapProp& prop : map.props) {
        // The set makes each missing prop name warn once, however many times it is placed.
        if (props.shapes.find(prop.name) == props.shapes.end() &&
            passable.insert(prop.name).second) {
            warn("prop '" + prop.name + "' has no collision file and is passable");
        }
    }

    // The walls: the extent of the map's boxes across the ground.
    vec3 low{0, 0, 0}, high{0, 0, 0};
    // The first box seeds the extent, and y is set to 0 after it, since only x and z are compared.
    for (size_t i = 0; i < map.boxes.size(); ++i) {
        const MapBox& b = map.boxes[i];
        low = i == 0 ? b.min : vec3{std::min(low.x, b.min.x), 0, std::min(low.z, b.min.z)};
        high = i == 0 ? b.max : vec3{std::max(high.x, b.max.x), 0, std::max(high.z, b.max.z)};
    }
    CollisionWorld world;
    world.build(map);
    for (size_t i = 0; i < map.spawns.size(); ++i) {
        const vec3& p = map.spawns[i].position;
        std::string spawn = "spawn " + std::to_string(i + 1) + " at " + point(p);
        if (world.overlaps(hullAt(p))) warn(spawn + " is inside a box or solid");
        // A map with no boxes has no walls, so every spawn on it is reported outside them.
        if (map.boxes.empty() || p.x < low.x || p.x > high.x || p.z < low.z || p.z > high.z) {
            warn(spawn + " is outside the walls");
        }
        if (p.y < map.killy) warn(spawn + " is below the kill height");
    }
    return lines;
}
