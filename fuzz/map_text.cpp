// Feeds arbitrary bytes to the map text reader. A map that loads must be
// written as text that loads again into a map that is written the same way.
#include "shared/map/map_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Solid rotations are written as angles and rebuilt on reading, which need
// not give the same angles again; every other line must be a fixed point.
std::string textWithoutSolids(MapDef map) {
    map.solids.clear();
    return mapText(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    MapDef map;
    std::string error;
    if (!loadMapText(text, "fuzz.map", map, error)) {
        if (error.empty()) std::abort();
        return 0;
    }

    std::string written = mapText(map);
    // Numbers may be written longer than they were read: a line just under the
    // reader's limit can come back over it.
    size_t longest = 0;
    for (size_t start = 0, end; start < written.size(); start = end + 1) {
        end = written.find('\n', start);
        longest = std::max(longest, end - start);
    }
    if (longest > kMaxMapLineLength) return 0;
    MapDef back;
    if (!loadMapText(written, "fuzz.map", back, error)) std::abort();
    if (back.boxes.size() != map.boxes.size() || back.solids.size() != map.solids.size() ||
        back.props.size() != map.props.size() || back.spawns.size() != map.spawns.size())
        std::abort();
    for (size_t i = 0; i < map.solids.size(); ++i) {
        const MapSolid& a = map.solids[i];
        const MapSolid& b = back.solids[i];
        if (a.shape != b.shape || a.hasColor != b.hasColor || a.surface != b.surface) std::abort();
    }
    if (textWithoutSolids(back) != textWithoutSolids(map)) std::abort();
    return 0;
}
