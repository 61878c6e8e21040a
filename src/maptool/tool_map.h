#pragma once

#include <cstddef>
#include <string>

#include "shared/map/map_def.h"
#include "shared/map/prop_library.h"

// A map as the map tool works on it: loaded from a file or built in, with the props'
// collision solids appended after the map's own solids.
struct ToolMap {
    std::string label;  // the path or name it was given as
    MapDef map;
    size_t ownSolids = 0;  // solids[0, ownSolids) are the map's; the rest come from props
};

// The props folder used without --props: "assets/props" when the working folder has
// one, else the source tree's.
std::string defaultPropsFolder();

// An existing file is read as a map file; otherwise a built-in name is built; otherwise
// the file reader's error is given.
bool loadToolMap(const std::string& fileOrName, const PropLibrary& props, ToolMap& out,
                 std::string& error);
