// Drawing a map from above: footprints of boxes, solids and props, and spawn arrows.

#include "shared/map/map_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "shared/map/solid_shape.h"
#include "shared/math/angles.h"

namespace {

// A point on the ground plane; its z becomes the SVG y coordinate.
struct Point {
    float x, z;
};

// One shape of the plan, drawn in order of its top.
struct Piece {
    // Pieces are sorted by top, so higher shapes are drawn later, over lower ones.
    float top;
    std::string element;
};

// The convex hull of points on the ground, counter-clockwise (monotone chain).
std::vector<Point> convexHull(std::vector<Point> points) {
    // The monotone chain needs the points sorted by x and then z. Fewer than three points are
    // returned sorted and otherwise unchanged.
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.x < b.x || (a.x == b.x && a.z < b.z);
    });
    if (points.size() < 3) return points;
    // This is the cross product of o->a and o->b, positive for a counter-clockwise turn. Popping
    // on <= 0 therefore also drops collinear points.
    auto turn = [](const Point& o, const Point& a, const Point& b) {
        return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x);
    };
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    // The upper hull runs back from the last point. Setting lower = k + 1 keeps the finished lower
    // hull from being popped.
    for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
        hull[k++] = points[i - 1];
    }
    // The last point pushed is points[0] again, so it is dropped.
    hull.resize(k - 1);
    return hull;
}

std::string pointList(const std::vector<Point>& points) {
    std::string out;
    for (const Point& p : points) {
        if (!out.empty()) out += ' ';
        out += planNumber(p.x) + "," + planNumber(p.z);
    }
    return out;
}

// The colour scaled towards black for low tops: 55 % at the lowest, full at the highest.
std::string shaded(uint32_t color, float top, float lowest, float highest) {
    // When all tops are equal the range is empty and every shape gets full brightness. For
    // example, top 5 between 0 and 10 gives t 0.5 and factor 0.775, so a channel of 0xFF becomes
    // 198.
    float t = highest > lowest ? (top - lowest) / (highest - lowest) : 1;
    float factor = 0.55f + 0.45f * std::clamp(t, 0.0f, 1.0f);
    auto channel = [&](int shift) {
        return int(std::lround(float((color >> shift) & 0xFF) * factor));
    };
    // '#' and six hex digits plus the terminator fit in 8 bytes. The factor is at most 1, so each
    // channel stays at two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(16), channel(8), channel(0));
    return text;
}

// Replaces the characters that would break SVG text or a double-quoted attribute.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// top is only ever raised, never reset, so the caller seeds it: -1e30 for map solids and the
// prop's own y for props.
std::vector<Point> footprint(const std::vector<MapSolid>& solids, float& top) {
    std::vector<Point> points;
    for (const MapSolid& s : solids) {
        for (const vec3& v : solidShape(s).vertices) {
            points.push_back({v.x, v.z});
            top = std::max(top, v.y);
        }
    }
    return convexHull(points);
}

// The placed collision solids of one prop (empty when it has no collision file).
std::vector<MapSolid> propCollision(const MapProp& prop, const PropLibrary& props) {
    // The prop goes into an otherwise empty map, so single.solids holds only what addCollision
    // appended for it.
    MapDef single;
    single.props.push_back(prop);
    props.addCollision(single);
    return single.solids;
}

}  // namespace

std::string planNumber(float v) {
    char text[32];
    // %g drops trailing zeros, so 2.0 prints as 2.
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

std::string mapPlanSvg(const MapDef& map, size_t ownSolids, const PropLibrary& props) {
    // Only the first ownSolids solids are drawn, and the clamp keeps the index in range when more
    // are asked for than exist.
    ownSolids = std::min(ownSolids, map.solids.size());
    // The drawing's extent: every box, solid and spawn, with a margin.
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
    bool first = true;
    auto extend = [&](float x, float z) {
        // The first point seeds all four bounds, and an empty map leaves them at 0.
        minX = first ? x : std::min(minX, x);
        maxX = first ? x : std::max(maxX, x);
        minZ = first ? z : std::min(minZ, z);
        maxZ = first ? z : std::max(maxZ, z);
        first = false;
    };
    for (const MapBox& b : map.boxes) {
        extend(b.min.x, b.min.z);
        extend(b.max.x, b.max.z);
    }
    for (const MapSpawn& s : map.spawns) extend(s.position.x, s.position.z);

    std::vector<Piece> pieces;
    float lowest = 0, highest = 0;
    bool anyTop = false;
    auto noteTop = [&](float top) {
        lowest = anyTop ? std::min(lowest, top) : top;
        highest = anyTop ? std::max(highest, top) : top;
        anyTop = true;
    };
    // The shading range comes from box tops and drawn solid tops only; prop tops do not widen it.
    for (const MapBox& b : map.boxes) noteTop(b.max.y);
    std::vector<std::vector<Point>> solidOutlines;
    std::vector<float> solidTops;
    for (size_t i = 0; i < ownSolids; ++i) {
        float top = -1e30f;
        // Each solid gets its own hull, and its outline widens the extent; prop outlines do not.
        solidOutlines.push_back(footprint({map.solids[i]}, top));
        solidTops.push_back(top);
        noteTop(top);
        for (const Point& p : solidOutlines.back()) extend(p.x, p.z);
    }

    for (const MapBox& b : map.boxes) {
        std::ostringstream e;
        e << "<rect x=\"" << planNumber(b.min.x) << "\" y=\"" << planNumber(b.min.z)
          << "\" width=\"" << planNumber(b.max.x - b.min.x) << "\" height=\""
          << planNumber(b.max.z - b.min.z) << "\" fill=\""
          << shaded(b.color, b.max.y, lowest, highest) << "\"/>";
        pieces.push_back({b.max.y, e.str()});
    }
    for (size_t i = 0; i < solidOutlines.size(); ++i) {
        std::ostringstream e;
        e << "<polygon points=\"" << pointList(solidOutlines[i]) << "\" fill=\""
          << shaded(map.solids[i].color, solidTops[i], lowest, highest) << "\"/>";
        pieces.push_back({solidTops[i], e.str()});
    }
    for (const MapProp& prop : map.props) {
        std::vector<MapSolid> collision = propCollision(prop, props);
        float top = prop.position.y;
        std::ostringstream e;
        // A prop with no collision solids keeps its own y as the top it is sorted by.
        if (collision.empty()) {
            e << "<circle class=\"prop\" cx=\"" << planNumber(prop.position.x) << "\" cy=\""
              << planNumber(prop.position.z) << "\" r=\"0.5\"/>";
        } else {
            e << "<polygon class=\"prop\" points=\"" << pointList(footprint(collision, top))
              << "\"/>";
        }
        pieces.push_back({top, e.str()});
    }
    // stable_sort keeps boxes before solids before props among equal tops.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.top < b.top; });

    const float margin = 2;
    // A map spanning x from -40 to 40 is 84 units wide with margins, which is 672 pixels at 8 per
    // unit.
    float width = maxX - minX + 2 * margin, height = maxZ - minZ + 2 * margin;
    const float pixels = 8;  // per map unit
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << planNumber(minX - margin)
        << " " << planNumber(minZ - margin) << " " << planNumber(width) << " " << planNumber(height)
        << "\" width=\"" << std::lround(width * pixels) << "\" height=\""
        << std::lround(height * pixels) << "\">\n";
    svg << "<title>" << escaped(map.name) << "</title>\n";
    svg << "<style>.prop{fill:none;stroke:#202020;stroke-width:0.12}"
           ".spawn{fill:#FFFFFF;stroke:#000000;stroke-width:0.1}</style>\n";
    svg << "<rect x=\"" << planNumber(minX - margin) << "\" y=\"" << planNumber(minZ - margin)
        << "\" width=\"" << planNumber(width) << "\" height=\"" << planNumber(height)
        << "\" fill=\"" << shaded(map.sky, 1, 0, 1) << "\"/>\n";
    for (const Piece& piece : pieces) svg << piece.element << "\n";
    // Spawns last, on top of everything: an arrow 1.6 long in the facing direction.
    for (const MapSpawn& s : map.spawns) {
        float a = s.yaw * math::kPi / 180.0f;
        // For yaw 90, f is (0, 1) and side is (-1, 0). The tip sits 1 ahead, the back corners 0.6
        // behind and 0.5 to each side, and a notch 0.3 behind.
        Point f{std::cos(a), std::sin(a)};  // yaw 0 faces +x, 90 faces +z
        Point side{-f.z, f.x};
        Point p{s.position.x, s.position.z};
        std::vector<Point> arrow = {
            {p.x + f.x * 1.0f, p.z + f.z * 1.0f},
            {p.x - f.x * 0.6f + side.x * 0.5f, p.z - f.z * 0.6f + side.z * 0.5f},
            {p.x - f.x * 0.3f, p.z - f.z * 0.3f},
            {p.x - f.x * 0.6f - side.x * 0.5f, p.z - f.z * 0.6f - side.z * 0.5f}};
        svg << "<polygon class=\"spawn\" points=\"" << pointList(arrow) << "\"/>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}
