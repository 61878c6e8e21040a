// "depot": a yard with a central hub, props in every quarter and corner balconies.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_builder.h"

namespace {

using Shape = MapSolid::Shape;

// One quarter's props: stacked containers, pallets and tires, the stairs to the
// balcony with the furniture on it, and two blockades.
void depotProps(Builder& b) {
    b.prop("container", 20, 0, 16, 0, palette::kRed);
    b.prop("container", 20, 2.79f, 16, 0, palette::kYellow);
    b.prop("container", 26, 0, 22, 90, palette::kBlue);
    b.prop("container", 13, 0, 24, 30, palette::kCyan);
    b.prop("pallet", 16.5f, 0, 13.5f, 20, 0);
    b.prop("pallet", 16.5f, 0.15f, 13.5f, 35, 0);
    b.prop("tire", 23.5f, 0.28f, 12.5f, 0, 0);
    b.prop("tire", 24.2f, 0.28f, 13.6f, 70, 0);
    b.prop("stairs", 21.73f, 0, 33, 0, 0);
    b.prop("stairs_railing", 21.73f, 0, 33, 0, 0);
    b.prop("table", 33, 4.05f, 33, 45, 0);
    b.prop("cabinet", 35.2f, 4.05f, 28, 90, 0);
    b.prop("target", 28, 4.05f, 35, 0, 0);
    b.prop("blockade", 8, 0, 28, 10, palette::kOrange);
    b.prop("blockade", 10.2f, 0, 28.6f, -15, palette::kOrange);
    b.prop("pole", 18, 1.1f, 30, 0, 0);
}

// The ramp to the hub, the ramp to the balcony, and two walls.
void depotSolids(Builder& b) {
    b.solid(Shape::wedge, {10.75f, 1.5f, 0}, {4.25f, 1.5f, 2}, 180, palette::kStep, 0);
    b.solid(Shape::wedge, {31, 2.025f, 20}, {6, 2.025f, 2}, 90, palette::kStep, 0);
    b.solid(Shape::box, {9, 3.5f, 14}, {4.5f, 3.5f, 0.3f}, 45, palette::kBlue, 0.3f);
    b.solid(Shape::box, {9, 7.075f, 14}, {4.5f, 0.075f, 0.3f}, 45, palette::kBlue, 1);
    b.solid(Shape::box, {30, 5.5f, 6}, {5, 3.5f, 0.3f}, -20, palette::kPurple, 0.3f);
}

}  // namespace

MapDef makeDepotMap() {
    Builder b;
    b.map.name = "depot";
    b.map.sky = 0xD9CFC0;
    b.map.sun = {-0.4f, -1, 0.45f};
    b.room(38, 38, 16, palette::kOrange, 0xBDBDBD);
    // The hanging light continues the hub's pillar up to 20.
    b.box(-0.5f, 12, -0.5f, 0.5f, 20, 0.5f, palette::kOrange, 1);

    // The hub: a disc 3 high with a glowing top and a pillar up to 12.
    b.solid(Shape::cylinder, {0, 1.5f, 0}, {7, 1.5f, 7}, 0, palette::kSlab, 0);
    b.solid(Shape::cylinder, {0, 3.075f, 0}, {7, 0.075f, 7}, 0, palette::kOrange, 1);
    b.solid(Shape::cylinder, {0, 7.575f, 0}, {2, 4.425f, 2}, 0, palette::kOrange, 0.3f);

    for (b.turns = 0; b.turns < 4; ++b.turns) {
        depotProps(b);
        // The corner balcony, walked on at 4.05.
        b.box(26, 3.7f, 26, 36, 4.05f, 36, palette::kSlab, 0);
        b.box(26, 3.55f, 26, 36, 3.7f, 36, palette::kCyan, 1);
        depotSolids(b);
    }
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.spawn(34, 0.1f, 4);
        b.spawn(31, 4.15f, 31);
        b.spawn(6, 0.1f, 20);
    }
    return b.map;
}
