#pragma once

#include <vector>

#include "shared/map/map_def.h"
#include "shared/math/vec3.h"
#include "shared/physics/collision_grid.h"

// An axis-aligned box; every query expects min <= max per component.
struct Aabb {
    vec3 min;
    vec3 max;
};

// Strict overlap on every axis: boxes that only share a face do not overlap.
inline bool strictlyOverlap(const Aabb& a, const Aabb& b) {
    return a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y &&
           a.min.z < b.max.z && a.max.z > b.min.z;
}

// One convex shape in separating-axis form: outward face planes (a point p is
// inside a face when dot(normal, p) - offset <= 0), de-duplicated unit edge
// directions, and the vertices that the projections are taken over.
struct ConvexSolid {
    std::vector<vec3> vertices;
    std::vector<vec3> normals;
    std::vector<float> offsets;
    std::vector<vec3> edges;
    Aabb bounds;
    Surface surface = Surface::concrete;
};

// The nearest hit of a ray; normal is zero when the ray starts inside what it hits.
struct RayResult {
    float distance = 0;
    vec3 normal;
    Surface surface = Surface::concrete;
};

// The static geometry of the map in play. Box solids that stay axis-aligned
// under their rotation join the plain boxes; everything else is a ConvexSolid.
// Earlier entries win ties. Queries are read-only and allocate nothing.
// On large maps build also files the entries in a grid that narrows down
// which of them a query visits, without changing any answer. Lists that gain
// or lose entries by hand afterwards are scanned plainly; after editing an
// entry in place, build again.
class CollisionWorld {
  public:
    std::vector<Aabb> boxes;
    std::vector<Surface> boxSurfaces;  // parallel to boxes
    std::vector<ConvexSolid> solids;

    // Replaces the whole content: the map's boxes, then its axis-aligned box
    // solids, as boxes; its other solids, in order, as convex solids.
    void build(const MapDef& map);

    // True if the box strictly overlaps any box or solid; touching is not overlapping.
    bool overlaps(const Aabb& box) const;
    // Solids only: the unit direction and depth that push the box out of the most
    // deeply penetrated solid. Depth is 0 and direction untouched when it is clear.
    bool penetration(const Aabb& box, vec3& direction, float& depth) const;
    // Solids only: the smallest upward shift (at most maxLift, erring upward) that
    // clears every solid the box overlaps; 0 when clear, -1 when maxLift is not enough.
    float lift(const Aabb& box, float maxLift) const;
    // Solids only: the largest downward shift (at most maxDrop, erring downward)
    // that touches no solid the box did not already overlap.
    float drop(const Aabb& box, float maxDrop) const;
    // The highest top among floor and everything the box overlaps.
    float top(const Aabb& box, float floor) const;
    // The nearest hit closer than maxDistance along a unit direction. Without a
    // hit, result.distance is maxDistance and the other fields are untouched.
    bool raycast(const vec3& origin, const vec3& direction, float maxDistance,
                 RayResult& result) const;

    // Visits, in box order, every box that may strictly overlap the box that
    // current() returns. visit returns true when it moved that box; current()
    // is then asked again, so each later box is judged where the box is at its
    // turn, exactly as a plain scan of every box would.
    template <class Current, class Visit>
    void visitBoxes(Current&& current, Visit&& visit) const;

  private:
    CollisionGrid grid_;
};

// Slab test of one box. A ray starting inside hits at distance 0 with a zero normal.
bool rayAabb(const vec3& origin, const vec3& direction, const Aabb& box, float& distance,
             vec3* normal);
// Ray (unit direction) against a sphere; distance 0 from inside, no upper bound.
bool raySphere(const vec3& origin, const vec3& direction, const vec3& center, float radius,
               float& distance);

template <class Current, class Visit>
void CollisionWorld::visitBoxes(Current&& current, Visit&& visit) const {
    Aabb region = current();
    IndexList near;
    grid_.nearBox(region, CollisionGrid::kBoxes, boxes.size(), near);
    size_t k = 0;
    while (k < near.size()) {
        size_t index = near[k++];
        if (!visit(boxes[index])) continue;
        Aabb now = current();
        bool inside = now.min.x >= region.min.x && now.max.x <= region.max.x &&
                      now.min.z >= region.min.z && now.max.z <= region.max.z;
        if (inside) continue;
        // The box left the footprint the list was made for: list again and go
        // on after the box just visited.
        region = now;
        grid_.nearBox(region, CollisionGrid::kBoxes, boxes.size(), near);
        k = 0;
        while (k < near.size() && near[k] <= index) ++k;
    }
}
