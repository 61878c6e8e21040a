#include "shared/map/prop_library.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "shared/map/map_text.h"

namespace {

namespace fs = std::filesystem;

// A prop with more solids than a map may hold makes every map that places it
// unplayable; keeping one more than that keeps it so, in bounded memory and time.
constexpr size_t kMaxPropSolids = kMaxMapSolids + 1;

// Reads the next line of at most kMaxMapLineLength bytes into line. A longer
// line is read to its end and given back empty, so that it is skipped like any
// other line that is not a solid.
bool readBoundedLine(std::istream& in, std::vector<char>& buffer, std::string& line) {
    in.getline(buffer.data(), std::streamsize(buffer.size()));
    if (in.bad() || (in.fail() && in.gcount() == 0)) return false;
    if (in.fail()) {
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        line.clear();
        return true;
    }
    // The count includes the end of line, except on a last line without one.
    size_t length = size_t(in.gcount()) - (in.eof() ? 0 : 1);
    line.assign(buffer.data(), length);
    return true;
}

// Lines: comments ("#…"), "surface NAME" for the solids that follow, and solids
// "box|wedge|cylinder cx cy cz hx hy hz [yaw pitch roll]". Anything else is skipped.
std::vector<MapSolid> readPropFile(const fs::path& path) {
    std::vector<MapSolid> solids;
    // A FIFO or a device among the files would block or never end: not read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return solids;
    std::ifstream file(path, std::ios::binary);
    Surface surface = Surface::concrete;
    std::vector<char> buffer(kMaxMapLineLength + 1);
    std::string line;
    while (solids.size() < kMaxPropSolids && readBoundedLine(file, buffer, line)) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword[0] == '#') continue;
        if (keyword == "surface") {
            std::string name;
            if (words >> name) parseSurface(name, surface);
            continue;
        }
        MapSolid solid;
        if (!parseSolid(keyword, words, solid)) continue;
        solid.hasColor = false;
        solid.surface = surface;
        solids.push_back(solid);
    }
    return solids;
}

}  // namespace

size_t PropLibrary::load(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == ".txt") files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) shapes[path.stem().string()] = readPropFile(path);
    return shapes.size();
}

void PropLibrary::addCollision(MapDef& map) const {
    // Appending to solids never touches props, so iterating the props is safe.
    for (const MapProp& prop : map.props) {
        auto found = shapes.find(prop.name);
        if (found == shapes.end()) continue;
        quat q = turned(prop.yaw, 0, 0);
        quat unit = q.normalized();
        for (const MapSolid& local : found->second) {
            MapSolid placed = local;
            placed.center = prop.position + math::rotate(unit, local.center * prop.scale);
            placed.half = local.half * prop.scale;
            placed.rotation = q * local.rotation;
            map.solids.push_back(placed);
        }
    }
}

size_t PropLibrary::collisionCount(const MapDef& map) const {
    size_t count = 0;
    for (const MapProp& prop : map.props) {
        auto found = shapes.find(prop.name);
        if (found != shapes.end()) count += found->second.size();
    }
    return count;
}
