/*
 * Builds the collision world from a map and answers box queries against it. build turns map boxes
 * and axis-aligned box solids into Aabbs with a parallel list of surfaces. Every other solid
 * becomes a ConvexSolid of face planes, unique edge directions and bounds, and build then indexes
 * both lists in the grid. overlaps, penetration, lift, drop and top each ask the grid for nearby
 * entries and test them with strictlyOverlap or the separating-axis test in overlap. lift and drop
 * search for heights by bisection.
 */
#include "shared/physics/collision_world.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shared/map/solid_shape.h"

namespace {

// A map glow at or above this value makes the surface Surface::light.
constexpr float kGlowAsLight = 0.9f;
constexpr float kMinFaceNormal = 1e-8f;
constexpr float kMinEdgeLength = 1e-5f;
// Edge directions whose |dot| exceeds this, within about 0.8 degrees, count as one.
constexpr float kParallelEdgeDot = 0.9999f;
// Cross products shorter than this give no separating axis of their own.
constexpr float kMinCrossAxis = 0.0001f;
// Twelve halvings narrow a height to maxLift / 4096, about 0.00024 for a lift of 1.
constexpr int kBisectionSteps = 12;

const vec3 kWorldAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A glow that is not a number never reaches the threshold.
Surface boxSurface(const MapBox& box) {
    return box.glow >= kGlowAsLight ? Surface::light : box.surface;
}

Surface solidSurface(const MapSolid& solid) {
    return solid.hasColor && solid.glow >= kGlowAsLight ? Surface::light : solid.surface;
}

vec3 componentMin(const vec3& a, const vec3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

vec3 componentMax(const vec3& a, const vec3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

vec3 absolute(const vec3& v) {
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

// A rotated half-extent vector is axis-aligned when all but its largest component
// add up to no more than a tolerance that grows with its size beyond one unit.
bool isAxisAligned(const vec3& a) {
    // Example: (0.0005, 2, 0.001) has m 2 and tolerance 0.002; the rest sums to 0.0015, so it is
    // aligned.
    float m = std::max(a.x, std::max(a.y, a.z));
    float tolerance = m < 1 ? 0.001f : 0.001f * m;
    return a.x + a.y + a.z - m <= tolerance;
}

// The box solid as an Aabb when its rotation keeps it axis-aligned.
bool alignedBox(const MapSolid& solid, Aabb& out) {
    quat q = solid.rotation.normalized();
    vec3 ax = absolute(math::rotate(q, {solid.half.x, 0, 0}));
    vec3 ay = absolute(math::rotate(q, {0, solid.half.y, 0}));
    vec3 az = absolute(math::rotate(q, {0, 0, solid.half.z}));
    if (!isAxisAligned(ax) || !isAxisAligned(ay) || !isAxisAligned(az)) return false;
    // Summing the absolute rotated axes gives the half-extent on each world axis, including the
    // small off-axis leftovers.
    vec3 half = ax + ay + az;
    out = {solid.center - half, solid.center + half};
    return true;
}

// The solid's planes and edges; false when they cannot be computed in floats (a
// corner, a face normal's or an edge's length beyond the float range), since such
// planes would stop every ray that crosses the solid's bounds at distance 0.
bool convexSolid(const MapSolid& solid, ConvexSolid& convex) {
    Polyhedron shape = solidShape(solid);
    convex = ConvexSolid();
    convex.vertices = std::move(shape.vertices);
    const std::vector<vec3>& v = convex.vertices;
    // v[0] is indexed here, so the shape needs at least one vertex.
    convex.bounds = {v[0], v[0]};
    vec3 centroid;
    float count = float(v.size());
    for (const vec3& p : v) {
        convex.bounds.min = componentMin(convex.bounds.min, p);
        convex.bounds.max = componentMax(convex.bounds.max, p);
        // The centroid is the mean of the vertices. For a convex shape it lies inside, which the
        // orientation test below relies on.
        centroid += p / count;
    }
    for (const std::vector<int>& face : shape.faces) {
        const vec3& a = v[face[0]];
        // The normal comes from the face's first three vertices.
        vec3 n = math::cross(v[face[1]] - a, v[face[2]] - a);
        float length = n.length();
        if (!std::isfinite(length)) return false;
        // Degenerate faces contribute no plane.
        if (length < kMinFaceNormal) continue;
        n = n / length;
        // Face winding is arbitrary: orient every normal away from the centroid.
        if (math::dot(a - centroid, n) < 0) n = -n;
        convex.normals.push_back(n);
        // With outward normals, points inside satisfy dot(p, n) <= offset; raycast and overlap
        // rely on this sign.
        convex.offsets.push_back(math::dot(n, a));
        size_t k = face.size();
        for (size_t i = 0; i < k; ++i) {
            vec3 e = v[face[(i + 1) % k]] - v[face[i]];
            float edgeLength = e.length();
            if (!std::isfinite(edgeLength)) return false;
            if (edgeLength < kMinEdgeLength) continue;
            e = e / edgeLength;
            bool known = false;
            for (const vec3& d : convex.edges) {
                // Parallel edges pointing either way are kept once, since e and -e give the same
                // cross axes up to sign.
                if (std::fabs(math::dot(d, e)) > kParallelEdgeDot) {
                    known = true;
                    break;
                }
            }
            if (!known) convex.edges.push_back(e);
        }
    }
    convex.surface = solidSurface(solid);
    return std::all_of(convex.vertices.begin(), convex.vertices.end(),
                       [](const vec3& p) { return math::isFinite(p); });
}

Aabb raised(const Aabb& box, float dy) {
    return {{box.min.x, box.min.y + dy, box.min.z}, {box.max.x, box.max.y + dy, box.max.z}};
}

// Separating-axis test of a box against a solid; touching separates. When
// axis and depth are given, a true result also yields the shallowest way out:
// the first axis of least depth, signed in the direction the box must move.
bool overlap(const Aabb& box, const ConvexSolid& solid, vec3* axis, float* depth) {
    // Disjoint bounds skip the axis tests; touching bounds also count as apart.
    if (!strictlyOverlap(box, solid.bounds)) return false;
    vec3 c = (box.min + box.max) * 0.5f;
    vec3 h = (box.max - box.min) * 0.5f;
    float bestDepth = FLT_MAX;
    vec3 bestAxis;
    auto separates = [&](const vec3& n) {
        float s = math::dot(n, c);
        // s and r are the box's projected centre and radius on n, and lo..hi is the solid's
        // projection.
        float r = std::fabs(n.x) * h.x + std::fabs(n.y) * h.y + std::fabs(n.z) * h.z;
        float lo = math::dot(n, solid.vertices[0]);
        float hi = lo;
        for (const vec3& v : solid.vertices) {
            float p = math::dot(n, v);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        // up is how far the box must move along +n to clear the solid, and down how far along -n.
        // Example: s 0, r 1 and lo..hi 0.5..3 give up 4 and down 0.5, so the depth is 0.5 along
        // -n.
        float up = hi - (s - r);
        float down = (s + r) - lo;
        if (up <= 0 || down <= 0) return true;
        float axisDepth = up < down ? up : down;
        if (axisDepth < bestDepth) {
            bestDepth = axisDepth;
            bestAxis = up < down ? n : -n;
        }
        return false;
    };
    for (const vec3& a : kWorldAxes) {
        if (separates(a)) return false;
    }
    for (const vec3& n : solid.normals) {
        if (separates(n)) return false;
    }
    for (const vec3& e : solid.edges) {
        for (const vec3& a : kWorldAxes) {
            vec3 n = math::cross(a, e);
            float length = n.length();
            // The negated test also skips NaN lengths; edges nearly parallel to a world axis add
            // nothing new.
            if (!(length > kMinCrossAxis)) continue;
            if (separates(n / length)) return false;
        }
    }
    if (axis) *axis = bestAxis;
    if (depth) *depth = bestDepth;
    return true;
}

}  // namespace

void CollisionWorld::build(const MapDef& map) {
    boxes.clear();
    boxSurfaces.clear();
    solids.clear();
    boxes.reserve(map.boxes.size());
    boxSurfaces.reserve(map.boxes.size());
    for (const MapBox& box : map.boxes) {
        boxes.push_back({box.min, box.max});
        boxSurfaces.push_back(boxSurface(box));
    }
    for (const MapSolid& solid : map.solids) {
        Aabb aligned;
        // Aligned box solids join boxes after the map's boxes, so boxes and boxSurfaces stay
        // index-parallel.
        if (solid.shape == MapSolid::Shape::box && alignedBox(solid, aligned)) {
            boxes.push_back(aligned);
            boxSurfaces.push_back(solidSurface(solid));
        } else {
            // A solid too large for float planes gets no collision.
            ConvexSolid convex;
            if (convexSolid(solid, convex)) solids.push_back(std::move(convex));
        }
    }
    std::vector<Aabb> solidBounds;
    solidBounds.reserve(solids.size());
    // solidBounds follows the order of solids, so the grid's indices address solids directly.
    for (const ConvexSolid& solid : solids) solidBounds.push_back(solid.bounds);
    grid_.build(boxes, solidBounds);
}

bool CollisionWorld::overlaps(const Aabb& box) const {
    IndexList near;
    grid_.nearBox(box, CollisionGrid::kBoxes, boxes.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        if (strictlyOverlap(box, boxes[near[k]])) return true;
    }
    // nearBox clears or resets near itself, so reusing it is fine.
    grid_.nearBox(box, CollisionGrid::kSolids, solids.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        if (overlap(box, solids[near[k]], nullptr, nullptr)) return true;
    }
    return false;
}

bool CollisionWorld::penetration(const Aabb& box, vec3& direction, float& depth) const {
    depth = 0;
    bool found = false;
    IndexList near;
    // Only solids are considered. When nothing overlaps, direction is left untouched and depth is
    // 0.
    grid_.nearBox(box, CollisionGrid::kSolids, solids.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        vec3 axis;
        float solidDepth = 0;
        // Keeps the deepest solid, along with the shallowest way out of it.
        if (overlap(box, solids[near[k]], &axis, &solidDepth) && solidDepth > depth) {
            depth = solidDepth;
            direction = axis;
            found = true;
        }
    }
    return found;
}

// Lifting and dropping move the box along y only, so its grid footprint stays.
float CollisionWorld::lift(const Aabb& box, float maxLift) const {
    // The result is 0 when the box overlaps no solid, and -1 when some solid still overlaps after
    // the full lift.
    float result = 0;
    IndexList near;
    grid_.nearBox(box, CollisionGrid::kSolids, solids.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        const ConvexSolid& solid = solids[near[k]];
        if (!overlap(box, solid, nullptr, nullptr)) continue;
        if (overlap(raised(box, maxLift), solid, nullptr, nullptr)) return -1;
        float lo = 0;
        float hi = maxLift;
        // Throughout the search, lo overlaps and hi is clear, so hi is a lift that frees the box
        // from this solid.
        for (int i = 0; i < kBisectionSteps; ++i) {
            float mid = (lo + hi) * 0.5f;
            if (overlap(raised(box, mid), solid, nullptr, nullptr)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        // The largest lift needed over all the solids the box overlaps.
        result = std::max(result, hi);
    }
    return result;
}

float CollisionWorld::drop(const Aabb& box, float maxDrop) const {
    // current only shrinks, so each later solid is tested against the shortest drop found so far.
    float current = maxDrop;
    IndexList near;
    grid_.nearBox(box, CollisionGrid::kSolids, solids.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        const ConvexSolid& solid = solids[near[k]];
        // Solids the box already overlaps do not limit the drop.
        if (overlap(box, solid, nullptr, nullptr)) continue;
        if (!overlap(raised(box, -current), solid, nullptr, nullptr)) continue;
        float lo = 0;
        float hi = current;
        // Throughout the search, lo is clear and hi overlaps, so lo is a drop that stops short of
        // this solid.
        for (int i = 0; i < kBisectionSteps; ++i) {
            float mid = (lo + hi) * 0.5f;
            if (overlap(raised(box, -mid), solid, nullptr, nullptr)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        current = lo;
    }
    return current;
}

float CollisionWorld::top(const Aabb& box, float floor) const {
    // Solids contribute the top of their bounds, not the height of their surface under the box.
    float result = floor;
    IndexList near;
    grid_.nearBox(box, CollisionGrid::kBoxes, boxes.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        const Aabb& b = boxes[near[k]];
        if (strictlyOverlap(box, b)) result = std::max(result, b.max.y);
    }
    grid_.nearBox(box, CollisionGrid::kSolids, solids.size(), near);
    for (size_t k = 0; k < near.size(); ++k) {
        const ConvexSolid& solid = solids[near[k]];
        if (overlap(box, solid, nullptr, nullptr)) result = std::max(result, solid.bounds.max.y);
    }
    return result;
}
