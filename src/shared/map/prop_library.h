#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "shared/map/map_def.h"

// Collision shapes of the props that maps place by name. Each shape is a list of
// solids in the prop's own frame: origin at the prop's position, y up, before its
// yaw and scale. Props without a shape are passable.
struct PropLibrary {
    std::map<std::string, std::vector<MapSolid>> shapes;

    // Reads every "<prop>.txt" of the folder, in sorted order, replacing entries
    // of the same name and keeping the others. A missing folder, unreadable file or
    // bad line is skipped silently. Memory stays bounded whatever the files hold: a
    // line longer than kMaxMapLineLength bytes is skipped, and a file is read only
    // up to one solid more than a map may hold, which is enough to keep every map
    // that places the prop over the limit. Returns the number of names in the library.
    size_t load(const std::string& folder);

    // Appends a placed copy of every collision solid of every prop in the map to
    // its solids, in prop order and within a prop in file order.
    void addCollision(MapDef& map) const;

    // How many solids addCollision would append to the map.
    size_t collisionCount(const MapDef& map) const;
};
