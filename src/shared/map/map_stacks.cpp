// "stacks": a 5 x 5 grid of square stacks of different heights, 18 apart with gaps of 5.
#include "shared/map/builtin_maps_internal.h"
#include "shared/map/map_shapes.h"

namespace {

using namespace palette;

struct Stack {
    float top;
    uint32_t color;
};

// Rows by z, columns by x, both at -36, -18, 0, 18, 36.
constexpr Stack kStacks[5][5] = {
    {{6, kPurple}, {10, kPink}, {14, kBlue}, {9, kCyan}, {5, kYellow}},
    {{9, kBlue}, {15, kCyan}, {20, kYellow}, {13, kPurple}, {8, kPink}},
    {{13, kYellow}, {19, kPurple}, {25, kPink}, {18, kBlue}, {12, kCyan}},
    {{8, kPink}, {14, kBlue}, {19, kCyan}, {11, kYellow}, {7, kPurple}},
    {{4, kCyan}, {8, kYellow}, {12, kPurple}, {7, kPink}, {3, kBlue}},
};

float gridCoordinate(int index) {
    return 18.0f * float(index - 2);
}

// A post on the centre stack, the four corners (5 high) and the eight around the centre
// (3 high): thirteen in all.
float postHeight(int row, int column) {
    bool corner = (row == 0 || row == 4) && (column == 0 || column == 4);
    if (corner || (row == 2 && column == 2)) return 5;
    bool inner = row >= 1 && row <= 3 && column >= 1 && column <= 3;
    return inner ? 3 : 0;
}

}  // namespace

MapDef makeStacksMap() {
    Builder b;
    b.map.name = "stacks";
    b.map.sky = 0xC9C2E8;
    b.map.sun = {0.55f, -1, -0.3f};
    b.room(47, 47, 30, kPurple, 0x8F8F99);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            const Stack& s = kStacks[row][column];
            float x = gridCoordinate(column), z = gridCoordinate(row);
            float x0 = x - 6.5f, x1 = x + 6.5f, z0 = z - 6.5f, z1 = z + 6.5f;
            b.box(x0, 0, z0, x1, s.top - 0.6f, z1, s.color, 0.3f);
            b.box(x0, s.top - 0.6f, z0, x1, s.top - 0.45f, z1, s.color, 1);
            b.box(x0, s.top - 0.45f, z0, x1, s.top, z1, kSlab, 0);
        }
    }
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            float height = postHeight(row, column);
            if (height == 0) continue;
            const Stack& s = kStacks[row][column];
            float x = gridCoordinate(column), z = gridCoordinate(row);
            b.box(x - 0.3f, s.top, z - 0.3f, x + 0.3f, s.top + height, z + 0.3f, s.color, 1);
        }
    }
    // Steps up to the centre stack (25) in the gaps around it, and low platforms where the
    // outer gaps cross.
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.box(6.5f, 21.65f, -2.5f, 11.5f, 22.5f, 2.5f, kSlab, 0);
        b.box(6.5f, 21.5f, -2.5f, 11.5f, 21.65f, 2.5f, kYellow, 1);
    }
    for (b.turns = 0; b.turns < 4; ++b.turns) {
        b.box(24.5f, 4.15f, 24.5f, 29.5f, 5, 29.5f, kSlab, 0);
        b.box(24.5f, 4, 24.5f, 29.5f, 4.15f, 29.5f, kPink, 1);
    }
    b.turns = 0;

    // On the outer stacks: 2 off the centre in +x and +z, facing the centre from the stack.
    const int stackSpawns[11][2] = {{0, 0}, {0, 3}, {0, 4}, {1, 0}, {1, 4}, {3, 0},
                                    {3, 4}, {4, 0}, {4, 1}, {4, 3}, {4, 4}};
    for (const auto& [row, column] : stackSpawns) {
        float x = gridCoordinate(column), z = gridCoordinate(row);
        b.map.spawns.push_back(
            {{x + 2, kStacks[row][column].top + 0.1f, z + 2}, yawToCentre(x, z)});
    }
    const float floorSpawns[8][2] = {{-45, -45}, {-45, 45}, {-27, -45}, {-27, 45},
                                     {27, -45},  {27, 45},  {45, -45},  {45, 45}};
    for (const auto& [x, z] : floorSpawns) b.spawn(x, 0.1f, z);
    return b.map;
}
