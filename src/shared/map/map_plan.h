#pragma once

// The top-down plan of a map as SVG, shared by the map tool's svg and trails
// commands and the server's live page, so a map looks the same in all three.

#include <cstddef>
#include <string>

#include "shared/map/map_def.h"
#include "shared/map/prop_library.h"

// A top-down plan of the map as an SVG document: x to the right, z downwards, one
// map unit one unit of the drawing (its viewBox is in map coordinates, so anything
// drawn over it can use a player's x and z as they are). Boxes and solids are filled
// in their colour, lighter the higher their top; props are outlined by their
// collision footprint (a small circle without one); spawns are arrows in their
// facing. Things are drawn from the lowest top up, so higher things lie on top.
// map.solids[0, ownSolids) are the map's own; any after them (the props' collision
// appended by PropLibrary::addCollision) are drawn as the props' outlines instead.
std::string mapPlanSvg(const MapDef& map, size_t ownSolids, const PropLibrary& props);

// A coordinate as the plan writes it: the shortest of "%g".
std::string planNumber(float v);
