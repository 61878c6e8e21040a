#pragma once

#include "shared/map/map_def.h"

// "arena": the walled 64 x 64 map that needs no file, with a central pillar,
// four raised corner platforms with stairs, coloured quadrant walls, cover,
// glowing posts, floating slabs and sixteen spawns facing the centre.
MapDef makeDefaultMap();
