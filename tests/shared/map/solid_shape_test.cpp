/*
 * Checks that solidShape turns a map solid into a Polyhedron whose vertex and face lists come in a
 * fixed order, so code that indexes them by position keeps working. Each test builds a solid with
 * makeSolid from a shape, a centre, half-extents and an optional rotation quaternion given w
 * first. It then compares vertices exactly or with expectNear, and compares faces as index lists.
 * The box, wedge and cylinder layouts are pinned one by one. Rotation handling is then checked
 * across all three shapes, and a shape value outside the three is shown to be built as a box.
 */
#include "shared/map/solid_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/math/angles.h"
#include "support/geometry.h"

namespace {}  // namespace

TEST(SolidShape, BoxVerticesFollowIndexBitsAndFacesKeepTheirOrder) {
    Polyhedron box = solidShape(makeSolid(MapSolid::Shape::box, {0, 0, 0}, {1, 2, 3}));
    ASSERT_EQ(box.vertices.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of the index picks the x sign, bit 1 the y sign and bit 2 the z sign. For example,
        // index 5 (binary 101) is (1, -2, 3).
        vec3 expected{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 2.0f : -2.0f, (i & 4) ? 3.0f : -3.0f};
        EXPECT_EQ(box.vertices[i], expected) << "vertex " << i;
    }
    // Faces are compared as exact index lists, so the face order, each face's first vertex and its
    // winding are all fixed.
    std::vector<std::vector<int>> faces = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    EXPECT_EQ(box.faces, faces);
}

TEST(SolidShape, WedgeSlopeRisesTowardsPlusXAndFacesKeepTheirOrder) {
    Polyhedron wedge = solidShape(makeSolid(MapSolid::Shape::wedge, {0, 0, 0}, {1, 2, 3}));
    std::vector<vec3> vertices = {{-1, -2, -3}, {1, -2, -3}, {1, -2, 3},
                                  {-1, -2, 3},  {1, 2, -3},  {1, 2, 3}};
    EXPECT_EQ(wedge.vertices, vertices);
    // The faces are the bottom at y = -2, the upright back at x = +1, the slope, and the two
    // triangular ends at z = -3 and z = +3.
    std::vector<std::vector<int>> faces = {
        {0, 1, 2, 3}, {1, 4, 5, 2}, {0, 3, 5, 4}, {0, 4, 1}, {3, 2, 5}};
    EXPECT_EQ(wedge.faces, faces);
}

TEST(SolidShape, TurnedWedgeCarriesItsHighEdgeTowardsPlusZ) {
    Polyhedron wedge =
        solidShape(makeSolid(MapSolid::Shape::wedge, {10, 20, 30}, {1, 2, 3}, turned(90, 0, 0)));
    // Unturned, vertex 0 sits at (-1, -2, -3) from the centre and vertex 4 at (1, 2, -3). The
    // expected offsets (3, -2, -1) and (3, 2, 1) show the turn sends x to z and z to -x, so the
    // high edge that was at +x ends at +z.
    expectNear(wedge.vertices[0], {13, 18, 29});
    expectNear(wedge.vertices[4], {13, 22, 31});
}

TEST(SolidShape, CylinderUsesHalfXAsRadiusAndIgnoresHalfZ) {
    Polyhedron cylinder = solidShape(makeSolid(MapSolid::Shape::cylinder, {0, 0, 0}, {2, 1, 5}));
    // Twelve angle steps, each with a bottom and a top vertex, give 24 vertices.
    ASSERT_EQ(cylinder.vertices.size(), 24u);
    for (size_t i = 0; i < cylinder.vertices.size(); ++i) {
        const vec3& v = cylinder.vertices[i];
        // Every vertex lies on a circle of radius half x (2) in the x-z plane, whatever half z is.
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.z * v.z), 2.0f, 1e-5f) << "vertex " << i;
        // Even indices are the bottom ring at -half y and odd indices are the top ring.
        EXPECT_EQ(v.y, (i % 2) ? 1.0f : -1.0f) << "vertex " << i;
    }
    expectNear(cylinder.vertices[0], {2, -1, 0});
    // There are 12 side quads, one per angle step, plus the two caps.
    ASSERT_EQ(cylinder.faces.size(), 14u);
    EXPECT_EQ(cylinder.faces[0], (std::vector<int>{0, 1, 3, 2}));
    // The last side face wraps from the pair (22, 23) back to the first pair (0, 1).
    EXPECT_EQ(cylinder.faces[11], (std::vector<int>{22, 23, 1, 0}));
    // Face 12 is the bottom cap through every even index and face 13 the top cap through every odd
    // one.
    EXPECT_EQ(cylinder.faces[12], (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
    EXPECT_EQ(cylinder.faces[13], (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));
}

TEST(SolidShape, CylinderAnglesAreThoseOfThe32BitAngle) {
    Polyhedron cylinder = solidShape(makeSolid(MapSolid::Shape::cylinder, {0, 0, 0}, {4, 1, 1}));
    // i = 3: the float angle is not exactly pi/2, so x keeps a tiny residue.
    float angle = (3.0f * math::kTwoPi) / 12.0f;
    // Vertex 6 is the bottom vertex of step 3. EXPECT_EQ pins the exact float arithmetic, so
    // computing the angle in double or in another order would change x.
    EXPECT_EQ(cylinder.vertices[6].x, std::cos(angle) * 4.0f);
    EXPECT_NE(cylinder.vertices[6].x, 0.0f);
    EXPECT_LT(cylinder.vertices[6].x, 0.0f);
    EXPECT_GT(cylinder.vertices[6].x, -1e-7f * 4.0f);
    EXPECT_EQ(cylinder.vertices[6].z, std::sin(angle) * 4.0f);
}

TEST(SolidShape, RotationIsNormalisedAndZeroLengthCountsAsIdentity) {
    const MapSolid::Shape shapes[] = {MapSolid::Shape::box, MapSolid::Shape::wedge,
                                      MapSolid::Shape::cylinder};
    // The rotations are twice the identity, the zero quaternion and the negated identity. Each
    // must leave every shape exactly as if unrotated.
    const quat rotations[] = {{2, 0, 0, 0}, {0, 0, 0, 0}, {-1, 0, 0, 0}};
    for (MapSolid::Shape shape : shapes) {
        Polyhedron plain = solidShape(makeSolid(shape, {1, 2, 3}, {1, 2, 3}));
        for (const quat& rotation : rotations) {
            Polyhedron turnedShape = solidShape(makeSolid(shape, {1, 2, 3}, {1, 2, 3}, rotation));
            EXPECT_EQ(turnedShape.vertices, plain.vertices)
                << "shape " << int(shape) << " rotation w " << rotation.w;
        }
    }
}

TEST(SolidShape, ScaledRotationGivesTheSameVerticesAsItsUnitForm) {
    quat unit = turned(30, 20, 10);
    // Every component is multiplied by 3. After normalising this is the same rotation, so vertices
    // differ only by rounding and are compared with expectNear.
    quat scaled{unit.w * 3, unit.x * 3, unit.y * 3, unit.z * 3};
    Polyhedron a = solidShape(makeSolid(MapSolid::Shape::wedge, {5, 6, 7}, {1, 2, 3}, unit));
    Polyhedron b = solidShape(makeSolid(MapSolid::Shape::wedge, {5, 6, 7}, {1, 2, 3}, scaled));
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t i = 0; i < a.vertices.size(); ++i) expectNear(b.vertices[i], a.vertices[i]);
}

TEST(SolidShape, UnknownShapeIsBuiltAsBox) {
    // Casting 7 to the enum gives a value none of the three shapes above uses. The counts expected
    // below are the box's.
    MapSolid solid = makeSolid(static_cast<MapSolid::Shape>(7), {0, 0, 0}, {1, 1, 1});
    Polyhedron shape = solidShape(solid);
    EXPECT_EQ(shape.vertices.size(), 8u);
    EXPECT_EQ(shape.faces.size(), 6u);
}
