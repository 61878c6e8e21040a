/*
 * Narrows the collision world's box and solid lists to the entries that a box or ray could touch,
 * using a uniform grid over x and z. build measures the finite corners of both lists and picks at
 * most 128 by 128 square cells, each at least 2 units wide. index then files each layer into a
 * compact per-cell array. nearBox and alongRay push the wide entries and the contents of every
 * touched cell into an IndexList, then sort it and remove duplicates. A query falls back to
 * setAll, a plain scan, when the grid is empty, was built for lists of other lengths, has a
 * footprint that is too large or not finite, or fills the list.
 */
#include "shared/physics/collision_grid.h"

#include <algorithm>
#include <cmath>

#include "shared/physics/collision_world.h"

namespace {

// Caps both columns and rows, so a layer has at most 128 * 128 = 16384 cells.
constexpr int kMaxColumns = 128;
// Keeps cells from shrinking on small maps: a map 100 units wide gets 2-unit cells and int(100 /
// 2) + 1 = 51 columns rather than 128.
constexpr float kMinCellSize = 2.0f;
// Entries spanning more cells, like a floor under the whole map, go on the wide list.
constexpr int kMaxCellsPerEntry = 64;
// A box query touching more cells than this scans plainly.
constexpr int kMaxQueryCells = 64;

bool isFinite(float v) {
    return std::isfinite(v);
}

bool finiteBounds(const Aabb& b) {
    return math::isFinite(b.min) && math::isFinite(b.max);
}

// The cell of a coordinate, computed in doubles with the query margin around it.
int cellOf(double v, double origin, double size, int count) {
    // Example: origin 0, size 2, count 10: v 7.3 gives floor(3.65) = 3; v -1 gives cell 0; v 50
    // clamps to cell 9.
    double f = std::floor((v - origin) / size);
    // A NaN fails this test as well, so it lands in cell 0 like a negative value.
    if (!(f >= 0)) return 0;
    if (f >= count - 1) return count - 1;
    return int(f);
}

}  // namespace

void IndexList::finish() {
    // Only the first count_ slots are used; for example 7, 3, 7 becomes 3, 7 with count_ 2.
    std::sort(items_.begin(), items_.begin() + count_);
    count_ = size_t(std::unique(items_.begin(), items_.begin() + count_) - items_.begin());
}

int CollisionGrid::cellX(float x) const {
    // Same clamp as cellOf, but in floats with the cached reciprocal. A NaN maps to 0, and points
    // beyond the grid fall into the edge cells, so the ranges built from them stay inside the cell
    // arrays.
    float f = (x - originX_) * inverseCell_;
    if (!(f >= 0)) return 0;
    if (f >= float(columns_ - 1)) return columns_ - 1;
    return int(f);
}

int CollisionGrid::cellZ(float z) const {
    float f = (z - originZ_) * inverseCell_;
    if (!(f >= 0)) return 0;
    if (f >= float(rows_ - 1)) return rows_ - 1;
    return int(f);
}

void CollisionGrid::build(const std::vector<Aabb>& boxBounds,
                          const std::vector<Aabb>& solidBounds) {
    *this = CollisionGrid();
    // The reset above leaves columns_ at 0, so an early return here or below leaves a grid on
    // which ready fails and every query scans plainly.
    if (boxBounds.size() + solidBounds.size() < kMinEntries) return;
    bool any = false;
    Aabb extent;
    // The extent covers only the finite entries of both layers, and only in x and z; y is set to 0
    // because the grid ignores height.
    for (const std::vector<Aabb>* list : {&boxBounds, &solidBounds}) {
        for (const Aabb& b : *list) {
            if (!finiteBounds(b)) continue;
            for (const vec3& p : {b.min, b.max}) {
                if (!any) extent = {p, p};
                any = true;
                extent.min = {std::min(extent.min.x, p.x), 0, std::min(extent.min.z, p.z)};
                extent.max = {std::max(extent.max.x, p.x), 0, std::max(extent.max.z, p.z)};
            }
        }
    }
    if (!any) return;
    // The cells are square and sized by the longer span.
    float width = std::max(extent.max.x - extent.min.x, extent.max.z - extent.min.z);
    // Spans beyond the float range, such as corners near -FLT_MAX and FLT_MAX, overflow to
    // infinity and leave the grid empty.
    if (!isFinite(width)) return;
    originX_ = extent.min.x;
    originZ_ = extent.min.z;
    // Example: an x span of 300 and a z span of 100 give a cell size of 300 / 128 = 2.34375. That
    // yields int(128) + 1 = 129 columns, clamped to 128, and int(42.67) + 1 = 43 rows.
    cellSize_ = std::max(kMinCellSize, width / kMaxColumns);
    inverseCell_ = 1 / cellSize_;
    columns_ = std::min(kMaxColumns, int((extent.max.x - extent.min.x) / cellSize_) + 1);
    rows_ = std::min(kMaxColumns, int((extent.max.z - extent.min.z) / cellSize_) + 1);
    // alongRay scales its rounding margin with scale_.
    scale_ = std::max({std::fabs(extent.min.x), std::fabs(extent.max.x), std::fabs(extent.min.z),
                       std::fabs(extent.max.z)});
    // Both layers share one grid geometry, so a ray walk can gather a cell from both of them.
    index(boxBounds, layers_[kBoxes]);
    index(solidBounds, layers_[kSolids]);
}

void CollisionGrid::index(const std::vector<Aabb>& bounds, Cells& cells) const {
    // Cell (x, z) is number x * rows_ + z, so the z cells of one column sit next to each other.
    size_t cellCount = size_t(columns_) * size_t(rows_);
    std::vector<CellRange> ranges(bounds.size());
    std::vector<uint32_t> counts(cellCount, 0);
    for (size_t i = 0; i < bounds.size(); ++i) {
        const Aabb& b = bounds[i];
        CellRange& r = ranges[i];
        // The empty range {0, -1, 0, -1} makes both filing loops skip entries that go on the wide
        // list.
        r = {0, -1, 0, -1};
        if (!finiteBounds(b)) {
            cells.wide.push_back(uint32_t(i));
            continue;
        }
        // Inverted boxes can still overlap: index the span between their corners.
        r = {cellX(std::min(b.min.x, b.max.x)), cellX(std::max(b.min.x, b.max.x)),
             cellZ(std::min(b.min.z, b.max.z)), cellZ(std::max(b.min.z, b.max.z))};
        // Example: an entry covering 9 by 8 cells (72 cells) exceeds 64 and goes on the wide list.
        if ((r.x1 - r.x0 + 1) * (r.z1 - r.z0 + 1) > kMaxCellsPerEntry) {
            cells.wide.push_back(uint32_t(i));
            r = {0, -1, 0, -1};
            continue;
        }
        for (int x = r.x0; x <= r.x1; ++x) {
            for (int z = r.z0; z <= r.z1; ++z) ++counts[size_t(x) * rows_ + z];
        }
    }
    // The slice of items for cell c runs from start[c] to start[c + 1]. For example, counts 2, 0,
    // 3 give start 0, 2, 2, 5.
    cells.start.assign(cellCount + 1, 0);
    for (size_t c = 0; c < cellCount; ++c) cells.start[c + 1] = cells.start[c] + counts[c];
    cells.items.resize(cells.start[cellCount]);
    // fill holds each cell's next free slot. Because entries are placed in rising i, each cell's
    // slice ends up ascending.
    std::vector<uint32_t> fill(cells.start.begin(), cells.start.end() - 1);
    for (size_t i = 0; i < bounds.size(); ++i) {
        const CellRange& r = ranges[i];
        for (int x = r.x0; x <= r.x1; ++x) {
            for (int z = r.z0; z <= r.z1; ++z)
                cells.items[fill[size_t(x) * rows_ + z]++] = uint32_t(i);
        }
    }
    // ready compares this count with the caller's list length.
    cells.count = bounds.size();
}

bool CollisionGrid::ready(Layer layer, size_t count) const {
    // A layer whose list length differs from the length it was built with is treated as unindexed.
    return columns_ > 0 && layers_[layer].count == count;
}

// Appends the cells z0..z1 of column x. It returns false as soon as out is full and leaves out
// partly filled, so the caller must then fall back to setAll.
bool CollisionGrid::gather(const Cells& cells, int x, int z0, int z1, IndexList& out) const {
    for (int z = z0; z <= z1; ++z) {
        size_t c = size_t(x) * rows_ + z;
        for (uint32_t k = cells.start[c]; k < cells.start[c + 1]; ++k) {
            if (!out.push(cells.items[k])) return false;
        }
    }
    return true;
}

void CollisionGrid::nearBox(const Aabb& box, Layer layer, size_t count, IndexList& out) const {
    if (!ready(layer, count) || !finiteBounds(box)) {
        out.setAll(count);
        return;
    }
    // Entries strictly overlapping the box share a coordinate with it, and so a cell.
    CellRange r{cellX(std::min(box.min.x, box.max.x)), cellX(std::max(box.min.x, box.max.x)),
                cellZ(std::min(box.min.z, box.max.z)), cellZ(std::max(box.min.z, box.max.z))};
    // Example: a footprint of 9 by 8 cells (72) exceeds 64 and scans plainly.
    if ((r.x1 - r.x0 + 1) * (r.z1 - r.z0 + 1) > kMaxQueryCells) {
        out.setAll(count);
        return;
    }
    const Cells& cells = layers_[layer];
    out.clear();
    bool fits = true;
    // Wide entries go first; the && stops pushing once the list is full.
    for (uint32_t i : cells.wide) fits = fits && out.push(i);
    for (int x = r.x0; x <= r.x1 && fits; ++x) fits = gather(cells, x, r.z0, r.z1, out);
    if (!fits) {
        out.setAll(count);
        return;
    }
    out.finish();
}

void CollisionGrid::alongRay(const vec3& origin, const vec3& direction, float maxDistance,
                             size_t boxCount, size_t solidCount, IndexList& boxes,
                             IndexList& solids) const {
    auto scanAll = [&] {
        boxes.setAll(boxCount);
        solids.setAll(solidCount);
    };
    if (!ready(kBoxes, boxCount) || !ready(kSolids, solidCount) || !math::isFinite(origin) ||
        !math::isFinite(direction) || !isFinite(maxDistance)) {
        scanAll();
        return;
    }
    const double size = cellSize_;
    // A negative maxDistance becomes 0, so only the cells around the origin are walked.
    const double length = std::max(0.0, double(maxDistance));
    const double ox = origin.x;
    const double oz = origin.z;
    const double dx = direction.x;
    const double dz = direction.z;
    // Slack around the ray's footprint: the float rounding of the slab tests and
    // of the cells that entries were filed under, and the drift of direction
    // components small enough for the slab test to take as parallel.
    const double margin =
        1e-3 * size + 1e-5 * (scale_ + std::fabs(ox) + std::fabs(oz) + 1) + 1e-8 * length;
    // Once coordinates are so large that the slack exceeds a cell, the grid can no longer narrow
    // the ray.
    if (margin > size) {
        scanAll();
        return;
    }
    // Clip the footprint to the grid, widened by the margin.
    double t0 = 0;
    double t1 = length;
    // Slab-clips the interval [t0, t1] against one axis. A zero component keeps the interval only
    // when the origin lies within the slab. Example: o 10, d 1, bounds 0..100 and t1 100 give a =
    // -10 and b = 90, so t1 becomes 90.
    auto clip = [&](double o, double d, double lo, double hi) {
        if (d == 0) return o >= lo && o <= hi;
        double a = (lo - o) / d;
        double b = (hi - o) / d;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return t0 <= t1;
    };
    boxes.clear();
    solids.clear();
    bool fits = true;
    // Wide entries are included even when the ray misses the grid.
    for (uint32_t i : layers_[kBoxes].wide) fits = fits && boxes.push(i);
    for (uint32_t i : layers_[kSolids].wide) fits = fits && solids.push(i);
    // The grid rectangle contains the bounds of every filed entry, so when the clipped footprint
    // misses it, only the wide entries remain.
    bool inside = clip(ox, dx, originX_ - margin, originX_ + columns_ * size + margin) &&
                  clip(oz, dz, originZ_ - margin, originZ_ + rows_ * size + margin);
    if (fits && inside) {
        // Walk the cells of the major axis; in each, the ray covers a short run
        // of the minor axis, widened by the margin on every side.
        const bool alongX = std::fabs(dx) >= std::fabs(dz);
        const double om = alongX ? ox : oz;
        const double dm = alongX ? dx : dz;
        const double on = alongX ? oz : ox;
        const double dn = alongX ? dz : dx;
        const double originM = alongX ? originX_ : originZ_;
        const double originN = alongX ? originZ_ : originX_;
        const int countM = alongX ? columns_ : rows_;
        const int countN = alongX ? rows_ : columns_;
        // These are the major coordinates at the clipped ends of the ray.
        double a = om + dm * t0;
        double b = om + dm * t1;
        int c0 = cellOf(std::min(a, b) - margin, originM, size, countM);
        int c1 = cellOf(std::max(a, b) + margin, originM, size, countM);
        for (int c = c0; c <= c1 && fits; ++c) {
            double ta = t0;
            double tb = t1;
            // dm is 0 only when dn is also 0, which means a ray with no x/z motion; the run is
            // then the cells around the origin.
            if (dm != 0) {
                // u..v is where the major coordinate lies within cell c widened by the margin.
                // Example: size 2, originM 0, c 3, margin 0.01, om 0, dm 1 give 5.99..8.01.
                double u = (originM + c * size - margin - om) / dm;
                double v = (originM + (c + 1) * size + margin - om) / dm;
                if (u > v) std::swap(u, v);
                ta = std::max(ta, u);
                tb = std::min(tb, v);
                if (ta > tb) continue;
            }
            // These are the minor coordinates over the part of the ray inside this cell.
            double n0 = on + dn * ta;
            double n1 = on + dn * tb;
            int r0 = cellOf(std::min(n0, n1) - margin, originN, size, countN);
            int r1 = cellOf(std::max(n0, n1) + margin, originN, size, countN);
            // Along x, a cell c is a column, and its run of z cells is contiguous. Along z, c is a
            // row, so each column in the run is gathered for that single row.
            if (alongX) {
                fits = gather(layers_[kBoxes], c, r0, r1, boxes) &&
                       gather(layers_[kSolids], c, r0, r1, solids);
            } else {
                for (int x = r0; x <= r1 && fits; ++x) {
                    fits = gather(layers_[kBoxes], x, c, c, boxes) &&
                           gather(layers_[kSolids], x, c, c, solids);
                }
            }
        }
    }
    if (!fits) {
        scanAll();
        return;
    }
    boxes.finish();
    solids.finish();
}
