/*
 * Builds the shared map pieces from plain builder boxes, with a last argument of 0 for solid parts
 * and 1 for the glowing strips.
 */
#include "shared/map/map_shapes.h"

void platform(Builder& b, float x0, float z0, float x1, float z1, float top, uint32_t stripColor,
              float thickness) {
    b.box(x0, top - thickness, z0, x1, top, z1, palette::kSlab, 0);
    // The strip sits directly under the slab, its top meeting the slab's bottom, so the walking
    // height stays at `top`.
    b.box(x0, top - thickness - 0.15f, z0, x1, top - thickness, z1, stripColor, 1);
}

void stair(Builder& b, const StairRun& run) {
    // The step's extent across the climbing direction.
    float half = run.width * 0.5f;
    for (int i = 0; i < run.steps; ++i) {
        float a = run.depth * float(i);
        float c = a + run.depth;
        // Each tread is 0.5 above the previous one: with base 0, steps 0, 1 and 2 reach 0.5, 1 and
        // 1.5.
        float tread = run.base + 0.5f * float(i + 1);
        float x0 = run.x + float(run.dx) * a, x1 = run.x + float(run.dx) * c;
        float z0 = run.z + float(run.dz) * a, z1 = run.z + float(run.dz) * c;
        // When climbing along z (dx 0), the width spans x; otherwise it spans z. This replaces the
        // zero-length extent that the direction gives on the cross axis.
        if (run.dx == 0) {
            x0 = run.x - half;
            x1 = run.x + half;
        } else {
            z0 = run.z - half;
            z1 = run.z + half;
        }
        b.box(x0, run.base, z0, x1, tread, z1, palette::kStep, 0);
    }
}

void tower(Builder& b, float x0, float z0, float x1, float z1, float base, float top,
           uint32_t stripColor, uint32_t blockColor) {
    b.box(x0, base, z0, x1, base + 0.15f, z1, stripColor, 1);
    b.box(x0, base + 0.15f, z0, x1, top, z1, blockColor, 0);
}

void post(Builder& b, float x, float z, float y0, float y1, uint32_t color) {
    b.box(x - 0.4f, y0, z - 0.4f, x + 0.4f, y1, z + 0.4f, color, 1);
}
