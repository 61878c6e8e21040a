#pragma once

#include "shared/map/map_def.h"

// The makers of the built-in maps, one source file each.
MapDef makeSpireMap();
MapDef makeCanyonMap();
MapDef makeStacksMap();
MapDef makeFoundryMap();
MapDef makeAscentMap();
MapDef makeDepotMap();
