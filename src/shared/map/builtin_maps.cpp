/*
 * Finds a built-in map by name and builds it: a fixed table of name and maker pairs is searched in
 * order, and the first exact match fills the caller's MapDef. A separate list gives the rotation
 * names, which leave out "arena".
 */
#include "shared/map/builtin_maps.h"

#include "shared/map/arena.h"
#include "shared/map/builtin_maps_internal.h"

const std::vector<std::string>& builtinMapNames() {
    // A function-local static is initialised once, safely across threads.
    static const std::vector<std::string> names = {"spire",   "canyon", "stacks",
                                                   "foundry", "ascent", "depot"};
    return names;
}

bool makeBuiltinMap(const std::string& name, MapDef& out) {
    using Maker = MapDef (*)();
    struct Entry {
        const char* name;
        Maker make;
    };
    static const Entry kMakers[] = {
        {"arena", makeDefaultMap}, {"spire", makeSpireMap},     {"canyon", makeCanyonMap},
        {"stacks", makeStacksMap}, {"foundry", makeFoundryMap}, {"ascent", makeAscentMap},
        {"depot", makeDepotMap},
    };
    // The search is linear over seven entries, and the name must match exactly, case included.
    for (const Entry& entry : kMakers) {
        if (name == entry.name) {
            out = entry.make();
            return true;
        }
    }
    return false;
}
