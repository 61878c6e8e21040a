/*
 * Turns a map argument into a ToolMap and picks the default props folder. loadToolMap stores the
 * map's own solid count before appending the props' collision, so later code can tell the two
 * kinds of solid apart.
 */
#include "maptool/tool_map.h"

#include <filesystem>
#include <system_error>

#include "shared/map/builtin_maps.h"
#include "shared/map/map_text.h"

std::string defaultPropsFolder() {
    std::error_code ec;
    if (std::filesystem::is_directory("assets/props", ec)) return "assets/props";
    return QV_FALLBACK_PROPS_DIR;
}

bool loadToolMap(const std::string& fileOrName, const PropLibrary& props, ToolMap& out,
                 std::string& error) {
    ToolMap loaded;
    loaded.label = fileOrName;
    std::error_code ec;
    bool isFile = std::filesystem::exists(fileOrName, ec);
    // A name that is neither a file nor built in falls through to loadMapFile, so its error is the
    // one reported.
    if (isFile || !makeBuiltinMap(fileOrName, loaded.map)) {
        if (!loadMapFile(fileOrName, loaded.map, error)) return false;
    }
    loaded.ownSolids = loaded.map.solids.size();
    props.addCollision(loaded.map);
    out = std::move(loaded);
    return true;
}
