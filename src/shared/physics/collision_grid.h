#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/math/vec3.h"

struct Aabb;

// Ascending indices into one list of the collision world: a subset, or every
// index when the grid cannot narrow the list down. Lives on the stack.
class IndexList {
  public:
    static constexpr size_t kCapacity = 1024;

    size_t size() const { return count_; }
    size_t operator[](size_t k) const { return all_ ? k : items_[k]; }

    void setAll(size_t count) {
        all_ = true;
        count_ = count;
    }
    void clear() {
        all_ = false;
        count_ = 0;
    }
    // False when full; the caller then falls back to every index.
    bool push(uint32_t index) {
        if (count_ == kCapacity) return false;
        items_[count_++] = index;
        return true;
    }
    // Sorts and removes duplicates: cells share entries that straddle them.
    void finish();

  private:
    bool all_ = true;
    size_t count_ = 0;
    std::array<uint32_t, kCapacity> items_;
};

// A uniform grid over x/z that lists, per cell, the entries whose bounds touch
// the cell. A query gathers the cells its footprint touches, so it visits a
// superset of the entries that could answer it, in index order; what it skips
// could not have passed the bounds tests, so results equal those of plain scans.
class CollisionGrid {
  public:
    enum Layer { kBoxes = 0, kSolids = 1 };

    // Worlds smaller than this are scanned plainly; the grid would not pay off.
    static constexpr size_t kMinEntries = 128;

    // Indexes the given bounds; an empty grid makes every query a plain scan.
    void build(const std::vector<Aabb>& boxBounds, const std::vector<Aabb>& solidBounds);

    // Entries of the layer whose bounds may strictly overlap the box. count is
    // the layer's current size: a grid built for other lists answers "all".
    void nearBox(const Aabb& box, Layer layer, size_t count, IndexList& out) const;
    // Entries of both layers that a ray from origin may hit before maxDistance.
    void alongRay(const math::vec3& origin, const math::vec3& direction, float maxDistance,
                  size_t boxCount, size_t solidCount, IndexList& boxes, IndexList& solids) const;

  private:
    struct Cells {
        std::vector<uint32_t> start;  // per cell, then one past the last
        std::vector<uint32_t> items;
        std::vector<uint32_t> wide;  // too large or not finite: in every answer
        size_t count = 0;
    };

    struct CellRange {
        int x0, x1, z0, z1;
    };

    int cellX(float x) const;
    int cellZ(float z) const;
    void index(const std::vector<Aabb>& bounds, Cells& cells) const;
    bool ready(Layer layer, size_t count) const;
    bool gather(const Cells& cells, int x, int z0, int z1, IndexList& out) const;

    Cells layers_[2];
    float originX_ = 0;
    float originZ_ = 0;
    float cellSize_ = 1;
    float inverseCell_ = 1;
    float scale_ = 0;  // largest coordinate of the grid's corners
    int columns_ = 0;
    int rows_ = 0;
};
