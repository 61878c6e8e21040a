#include "shared/map/map_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "shared/math/angles.h"

namespace {

constexpr const char* kSurfaceError = "unknown surface: concrete, metal, wood, rubber or light";

// Each record reader returns nullptr when the line was accepted, else the
// message for the error.
using RecordError = const char*;

float clampGlow(float glow) {
    return glow < 0 ? 0 : (glow > 1 ? 1 : glow);
}

// The optional "[#RRGGBB [glow [surface]]]" tail of boxes and solids. A word
// after the colour that is not a number leaves the glow 0 and ends the line.
RecordError readLook(std::istream& in, uint32_t& color, float& glow, Surface& surface,
                     const char* colorError, bool* hasColor = nullptr) {
    std::string word;
    bool present = static_cast<bool>(in >> word);
    if (hasColor) *hasColor = present;
    if (!present) return nullptr;
    if (!parseColor(word, color)) return colorError;
    in >> glow;
    glow = clampGlow(glow);
    if (in >> word && !parseSurface(word, surface)) return kSurfaceError;
    return nullptr;
}

RecordError readName(std::istream& in, MapDef& map) {
    std::string word;
    if (in >> word) map.name = word;
    return nullptr;
}

RecordError readSky(std::istream& in, MapDef& map) {
    std::string word;
    if (!(in >> word) || !parseColor(word, map.sky)) return "sky expects #RRGGBB";
    return nullptr;
}

RecordError readSun(std::istream& in, MapDef& map) {
    vec3 sun;
    if (!(in >> sun.x >> sun.y >> sun.z)) return "sun expects x y z";
    map.sun = sun;
    return nullptr;
}

RecordError readKilly(std::istream& in, MapDef& map) {
    float killy;
    if (!(in >> killy)) return "killy expects a height";
    map.killy = killy;
    return nullptr;
}

RecordError readBox(std::istream& in, MapDef& map) {
    vec3 a, b;
    if (!(in >> a.x >> a.y >> a.z >> b.x >> b.y >> b.z))
        return "box expects x0 y0 z0 x1 y1 z1 [#RRGGBB]";
    MapBox box;
    box.min = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
    box.max = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    if (RecordError e =
            readLook(in, box.color, box.glow, box.surface, "bad box color, expected #RRGGBB"))
        return e;
    map.boxes.push_back(box);
    return nullptr;
}

RecordError readSolid(std::istream& in, MapDef& map) {
    MapSolid solid;
    std::string kind;
    if (!(in >> kind) || !parseSolid(kind, in, solid))
        return "solid expects box|wedge|cylinder cx cy cz hx hy hz [yaw pitch roll] "
               "[#RRGGBB [glow]]";
    if (RecordError e = readLook(in, solid.color, solid.glow, solid.surface,
                                 "bad solid color, expected #RRGGBB", &solid.hasColor))
        return e;
    map.solids.push_back(solid);
    return nullptr;
}

// A prop line consumes every word: "#..." words are colours, others the tag;
// the last of each wins. A yaw or scale that is not a number ends the line.
RecordError readProp(std::istream& in, MapDef& map) {
    MapProp prop;
    if (!(in >> prop.name >> prop.position.x >> prop.position.y >> prop.position.z))
        return "prop expects name x y z [yaw [scale]]";
    if (in >> prop.yaw >> prop.scale) {
        std::string word;
        while (in >> word) {
            if (word[0] != '#') {
                prop.tag = word;
            } else if (!parseColor(word, prop.color)) {
                return "bad prop color, expected #RRGGBB";
            }
        }
    }
    map.props.push_back(prop);
    return nullptr;
}

RecordError readSpawn(std::istream& in, MapDef& map) {
    MapSpawn spawn;
    if (!(in >> spawn.position.x >> spawn.position.y >> spawn.position.z))
        return "spawn expects x y z [yaw]";
    in >> spawn.yaw;
    map.spawns.push_back(spawn);
    return nullptr;
}

struct Record {
    std::string_view keyword;
    RecordError (*read)(std::istream&, MapDef&);
};

constexpr Record kRecords[] = {
    {"name", readName}, {"sky", readSky},     {"sun", readSun},   {"killy", readKilly},
    {"box", readBox},   {"solid", readSolid}, {"prop", readProp}, {"spawn", readSpawn},
};

bool isComment(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// Reads one non-comment line into map; returns the error message, if any.
RecordError readLine(const std::string& line, MapDef& map) {
    std::istringstream in(line);
    std::string keyword;
    if (!(in >> keyword)) return nullptr;
    for (const Record& record : kRecords) {
        if (keyword == record.keyword) return record.read(in, map);
    }
    return "unknown keyword";
}

// Numbers as an output stream with default settings writes a double.
void writeNumber(std::ostream& out, float value) {
    out << double(value);
}

void writeVec(std::ostream& out, const vec3& v) {
    writeNumber(out, v.x);
    out << ' ';
    writeNumber(out, v.y);
    out << ' ';
    writeNumber(out, v.z);
}

void writeColor(std::ostream& out, uint32_t color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(color & 0xFFFFFF));
    out << text;
}

void writeLook(std::ostream& out, uint32_t color, float glow, Surface surface) {
    writeColor(out, color);
    out << ' ';
    writeNumber(out, glow);
    out << ' ' << surfaceName(surface);
}

const char* shapeName(MapSolid::Shape shape) {
    switch (shape) {
        case MapSolid::Shape::wedge:
            return "wedge";
        case MapSolid::Shape::cylinder:
            return "cylinder";
        default:
            return "box";
    }
}

// Yaw, pitch and roll in degrees that `turned` maps back to the rotation.
vec3 anglesOf(const quat& rotation) {
    quat q = rotation.normalized();
    float m = 2 * (q.y * q.z - q.w * q.x);
    m = m < -1 ? -1 : (m > 1 ? 1 : m);
    float pitch = std::asin(-m);
    float yaw = -std::atan2(2 * (q.x * q.z + q.w * q.y), 1 - 2 * (q.x * q.x + q.y * q.y));
    float roll = std::atan2(2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z));
    return {yaw / math::kRadiansPerDegree, pitch / math::kRadiansPerDegree,
            roll / math::kRadiansPerDegree};
}

}  // namespace

bool parseColor(const std::string& text, uint32_t& out) {
    if (text.size() != 7 || text[0] != '#') return false;
    const char* digits = text.c_str() + 1;
    char* end = nullptr;
    unsigned long value = std::strtoul(digits, &end, 16);
    if (end == digits) return false;
    out = uint32_t(value);
    return true;
}

bool parseSolid(const std::string& kind, std::istream& in, MapSolid& solid) {
    if (kind == "box") {
        solid.shape = MapSolid::Shape::box;
    } else if (kind == "wedge") {
        solid.shape = MapSolid::Shape::wedge;
    } else if (kind == "cylinder") {
        solid.shape = MapSolid::Shape::cylinder;
    } else {
        return false;
    }
    if (!(in >> solid.center.x >> solid.center.y >> solid.center.z >> solid.half.x >>
          solid.half.y >> solid.half.z))
        return false;
    // An end of line after the half extents is no error; clearing it lets
    // tellg report the position.
    in.clear();
    std::streampos anglesStart = in.tellg();
    float yaw, pitch, roll;
    if (in >> yaw >> pitch >> roll) {
        solid.rotation = turned(yaw, pitch, roll);
    } else {
        in.clear();
        in.seekg(anglesStart);
    }
    return true;
}

namespace {

template <class T>
bool dropBeyond(std::vector<T>& list, size_t limit) {
    if (list.size() <= limit) return false;
    list.resize(limit);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a map text line by line as it arrives, in pieces of any size. Memory
// stays bounded whatever the text: a line is kept only up to kMaxMapLineLength
// bytes and each list only up to its limit, while the reading goes on so that
// the first error is the same as for a reader without bounds.
class MapTextReader {
  public:
    MapTextReader(const std::string& path, MapDef& map) : path_(path), map_(map) {
        map_ = MapDef();
    }

    // False once an error has been found; the rest of the text does not matter then.
    bool feed(std::string_view piece) {
        while (error_.empty() && !piece.empty()) {
            size_t end = piece.find('\n');
            take(piece.substr(0, end));
            if (end == std::string_view::npos) break;
            endLine();
            piece.remove_prefix(end + 1);
        }
        return error_.empty();
    }

    bool finish(std::string& error) {
        if (error_.empty()) endLine();
        if (error_.empty() && map_.boxes.empty()) error_ = path_ + ": no box";
        if (error_.empty() && overLimit_) {
            error_ = path_ + ": too many boxes, solids, props or spawns";
        }
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        if (map_.spawns.empty()) map_.spawns.push_back({{0, 2, 0}, 0});
        return true;
    }

  private:
    void take(std::string_view part) {
        size_t room = kMaxMapLineLength - line_.size();
        line_.append(part.substr(0, room));
        if (part.size() <= room) return;
        // Past the limit only what decides between a comment, a blank line and
        // a record is kept.
        overlong_ = true;
        for (char c : part.substr(room)) {
            if (!restHasFirst_ && c != ' ' && c != '\t') {
                restFirst_ = c;
                restHasFirst_ = true;
            }
            if (!isBlank(c)) restHasWord_ = true;
        }
    }

    void endLine() {
        ++lineNumber_;
        RecordError message = overlong_ ? overlongLine() : readLineOf(line_);
        line_.clear();
        overlong_ = false;
        restFirst_ = 0;
        restHasFirst_ = false;
        restHasWord_ = false;
        if (message) {
            error_ = path_ + ":" + std::to_string(lineNumber_) + ": " + message;
            return;
        }
        overLimit_ |= dropBeyond(map_.boxes, kMaxMapBoxes);
        overLimit_ |= dropBeyond(map_.solids, kMaxMapSolids);
        overLimit_ |= dropBeyond(map_.props, kMaxMapProps);
        overLimit_ |= dropBeyond(map_.spawns, kMaxMapSpawns);
    }

    RecordError readLineOf(const std::string& line) {
        if (isComment(line)) return nullptr;
        return readLine(line, map_);
    }

    // A comment or a line without words may be as long as it likes.
    RecordError overlongLine() const {
        size_t first = line_.find_first_not_of(" \t");
        char firstChar = first == std::string::npos ? restFirst_ : line_[first];
        bool hasWord = restHasWord_ ||
                       std::any_of(line_.begin(), line_.end(), [](char c) { return !isBlank(c); });
        if (firstChar == '#' || !hasWord) return nullptr;
        static_assert(kMaxMapLineLength == 16384, "the message names the limit");
        return "line longer than 16384 bytes";
    }

    const std::string& path_;
    MapDef& map_;
    std::string line_;
    bool overlong_ = false;
    char restFirst_ = 0;         // first byte past the kept part that is not a space or tab
    bool restHasFirst_ = false;  // a zero byte is a first byte like any other
    bool restHasWord_ = false;
    uint64_t lineNumber_ = 0;
    bool overLimit_ = false;
    std::string error_;
};

}  // namespace

bool loadMapText(const std::string& text, const std::string& path, MapDef& map,
                 std::string& error) {
    MapTextReader reader(path, map);
    reader.feed(text);
    return reader.finish(error);
}

bool loadMapFile(const std::string& path, MapDef& map, std::string& error) {
    // Only regular files: a FIFO would block the server and a device such as
    // /dev/zero never ends. Opening without blocking lets a FIFO be refused too.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        error = "cannot open '" + path + "'";
        return false;
    }
    MapTextReader reader(path, map);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the text like its end would.
        if (got <= 0 || !reader.feed({buffer.data(), size_t(got)})) break;
    }
    ::close(fd);
    return reader.finish(error);
}

std::string mapText(const MapDef& map) {
    std::ostringstream out;
    out << "name  " << map.name << '\n';
    out << "sky   ";
    writeColor(out, map.sky);
    out << "\nsun   ";
    writeVec(out, map.sun);
    out << "\nkilly ";
    writeNumber(out, map.killy);
    out << '\n';
    for (const MapBox& b : map.boxes) {
        out << "box   ";
        writeVec(out, b.min);
        out << "  ";
        writeVec(out, b.max);
        out << "  ";
        writeLook(out, b.color, b.glow, b.surface);
        out << '\n';
    }
    for (const MapSolid& s : map.solids) {
        out << "solid " << shapeName(s.shape) << "  ";
        writeVec(out, s.center);
        out << "  ";
        writeVec(out, s.half);
        out << "  ";
        writeVec(out, anglesOf(s.rotation));
        if (s.hasColor) {
            out << "  ";
            writeLook(out, s.color, s.glow, s.surface);
        }
        out << '\n';
    }
    for (const MapProp& p : map.props) {
        out << "prop  " << p.name << "  ";
        writeVec(out, p.position);
        out << "  ";
        writeNumber(out, p.yaw);
        out << ' ';
        writeNumber(out, p.scale);
        if (p.color != 0) {
            out << ' ';
            writeColor(out, p.color);
        }
        if (!p.tag.empty()) out << ' ' << p.tag;
        out << '\n';
    }
    for (const MapSpawn& s : map.spawns) {
        out << "spawn ";
        writeVec(out, s.position);
        out << "  ";
        writeNumber(out, s.yaw);
        out << '\n';
    }
    return out.str();
}
