#pragma once

#include <string>
#include <vector>

#include "shared/map/map_def.h"

// The maps of the rotation, in order: "spire", "canyon", "stacks", "foundry",
// "ascent", "depot". "arena" is built in too but played only when named.
const std::vector<std::string>& builtinMapNames();

// Builds the named built-in map ("arena" included) afresh into out; false for any
// other name, leaving out untouched.
bool makeBuiltinMap(const std::string& name, MapDef& out);
