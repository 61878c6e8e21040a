/*
 * Casts rays against the collision world's boxes and convex solids. raycast asks the grid for
 * candidates in both layers and tests the boxes with the slab test of rayAabb. Each solid is first
 * screened by rayAabb on its bounds, then the ray is clipped against its face planes. The nearest
 * hit below maxDistance wins. raySphere is a separate ray-versus-sphere test.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shared/physics/collision_world.h"

namespace {

// Direction components or plane denominators smaller than this count as parallel.
constexpr float kParallelRay = 1e-8f;

}  // namespace

bool rayAabb(const vec3& origin, const vec3& direction, const Aabb& box, float& distance,
             vec3* normal) {
    // The distance returned is the entry parameter, or 0 when the origin is inside the box. It has
    // no upper limit, so callers compare it against their own range.
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    float tmin = 0;
    float tmax = FLT_MAX;
    // Stays at -1 when the origin starts inside the box, so no component of the normal is set.
    int hitAxis = -1;
    float sign = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(d[axis]) < kParallelRay) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
            continue;
        }
        float t1 = (lo[axis] - o[axis]) / d[axis];
        float t2 = (hi[axis] - o[axis]) / d[axis];
        float near = t1;
        float far = t2;
        // When moving towards +axis, the ray enters through the min face, whose outward normal
        // points along -axis.
        float entrySign = -1;
        if (t1 > t2) {  // travelling towards -axis: entering through the max face
            near = t2;
            far = t1;
            entrySign = 1;
        }
        // Strictly greater: an earlier axis keeps a tie.
        if (near > tmin) {
            tmin = near;
            hitAxis = axis;
            sign = entrySign;
        }
        tmax = std::min(tmax, far);
        // An empty interval between the entry and exit parameters means the slabs do not overlap
        // along the ray.
        if (tmin > tmax) return false;
    }
    distance = tmin;
    if (normal) {
        *normal = {};
        if (hitAxis == 0) normal->x = sign;
        if (hitAxis == 1) normal->y = sign;
        if (hitAxis == 2) normal->z = sign;
    }
    return true;
}

bool raySphere(const vec3& origin, const vec3& direction, const vec3& center, float radius,
               float& distance) {
    vec3 m = center - origin;
    // b is how far along the ray the centre projects, and q its squared distance from the line;
    // both hold only for a unit direction.
    float b = math::dot(direction, m);
    float q = math::dot(m, m) - b * b;  // squared distance of the centre from the ray's line
    float r2 = radius * radius;
    if (q > r2) return false;
    float s = std::sqrt(r2 - q);
    if (b + s < 0) return false;  // wholly behind the origin
    // An origin inside the sphere gives b - s < 0 and a distance of 0.
    distance = std::max(0.0f, b - s);
    return true;
}

bool CollisionWorld::raycast(const vec3& origin, const vec3& direction, float maxDistance,
                             RayResult& result) const {
    // Starting the best distance at maxDistance means only strictly nearer hits count. With no
    // hit, distance still reads maxDistance and the other fields are left as they were.
    result.distance = maxDistance;
    bool hit = false;
    IndexList nearBoxes;
    IndexList nearSolids;
    grid_.alongRay(origin, direction, maxDistance, boxes.size(), solids.size(), nearBoxes,
                   nearSolids);
    for (size_t k = 0; k < nearBoxes.size(); ++k) {
        size_t i = nearBoxes[k];
        float t = 0;
        vec3 normal;
        // Strict < keeps the earlier entry on a tie, so a box beats a solid at the same distance.
        if (rayAabb(origin, direction, boxes[i], t, &normal) && t < result.distance) {
            hit = true;
            result = {t, normal, boxSurfaces[i]};
        }
    }
    for (size_t k = 0; k < nearSolids.size(); ++k) {
        const ConvexSolid& solid = solids[nearSolids[k]];
        float boundsDistance = 0;
        // Rejects cheaply when the solid's bounds are missed or lie no nearer than the best hit so
        // far.
        if (!rayAabb(origin, direction, solid.bounds, boundsDistance, nullptr) ||
            !(boundsDistance < result.distance)) {
            continue;
        }
        // Clip the ray against every face plane; the last entry is the hit.
        float tEnter = 0;
        float tExit = FLT_MAX;
        vec3 normal;
        bool missed = false;
        for (size_t i = 0; i < solid.normals.size() && !missed; ++i) {
            const vec3& n = solid.normals[i];
            // Outward normals with offset = dot(n, vertex) make dist positive when the origin is
            // outside this plane.
            float dist = math::dot(origin, n) - solid.offsets[i];
            float denom = math::dot(direction, n);
            if (std::fabs(denom) < kParallelRay) {
                missed = dist > 0;
                continue;
            }
            float t = -dist / denom;
            // A negative denom means the ray crosses from outside to inside this plane, so it is
            // an entry; the latest entry's plane gives the normal.
            if (denom < 0 && t > tEnter) {
                tEnter = t;
                normal = n;
            }
            if (denom > 0 && t < tExit) tExit = t;
            missed = tEnter > tExit;
        }
        // tEnter starts at 0, so an origin inside the solid hits at distance 0.
        if (!missed && tEnter < result.distance) {
            hit = true;
            result = {tEnter, normal, solid.surface};
        }
    }
    return hit;
}
