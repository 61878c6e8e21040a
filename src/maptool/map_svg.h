#pragma once

#include <string>

#include "maptool/tool_map.h"

// A top-down plan of the map as an SVG document: x to the right, z downwards. Boxes and
// solids are filled in their colour, lighter the higher their top; props are outlined by
// their collision footprint (a small circle without one); spawns are arrows in their
// facing. Things are drawn from the lowest top up, so higher things lie on top.
std::string mapSvg(const ToolMap& map, const PropLibrary& props);
