/*
 * Checks the geometry builders for box, sphere, cylinder, cone, capsule, torus, plane and quad,
 * and the createGeometry() dispatcher that picks among them. expectWellFormed() holds the rules
 * shared by the shapes, and the tests add exact counts, first vertices, winding and bounds on top.
 * Further tests feed in zero segments and zero sizes, which must still give finite triangles, and
 * options that belong to another shape. vertex() and vertexCount() turn the flat float streams
 * into points, three floats per vertex.
 */
#include "kestrel/assets/primitives/Primitive.h"

#include "tests/support/LogLines.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

namespace {

using ks::IGeometry;
using testing::HasSubstr;

// The division rounds down, so leftover floats are lost here. expectWellFormed() multiplies back
// to catch them: 10 floats give 3 vertices, and 3 * 3 is not 10.
size_t vertexCount(const IGeometry& g) { return g.positions.size() / 3; }

// Every shape: streams of one vertex count, indices inside them, whole triangles, no NaN.
void expectWellFormed(const IGeometry& g, bool hasNormals = true, bool hasUvs = true) {
    // The ASSERT macros return from this helper only, and the calling test carries on after a
    // failure. Normals and uvs are required when their flag is set, but they are scanned for
    // finite values whenever present.
    const size_t n = vertexCount(g);
    ASSERT_EQ(g.positions.size(), n * 3);
    if (hasNormals) {
        ASSERT_TRUE(g.normals.has_value());
        EXPECT_EQ(g.normals->size(), n * 3);
    }
    if (hasUvs) {
        ASSERT_TRUE(g.uvs.has_value());
        EXPECT_EQ(g.uvs->size(), n * 2);
    }
    ASSERT_TRUE(g.indices.has_value());
    EXPECT_EQ(g.indices->size() % 3, 0U);
    // An index equal to n is already out of range. With 24 vertices the highest valid index is 23.
    for (uint32_t index : *g.indices) ASSERT_LT(index, n);
    for (float v : g.positions) ASSERT_TRUE(std::isfinite(v));
    if (g.normals) {
        for (float v : *g.normals) ASSERT_TRUE(std::isfinite(v));
    }
    if (g.uvs) {
        for (float v : *g.uvs) ASSERT_TRUE(std::isfinite(v));
    }
    // The bounds are optional values, so their presence is asserted before the radius is
    // dereferenced.
    ASSERT_TRUE(g.boundingRadius && g.minPos && g.maxPos);
    EXPECT_TRUE(std::isfinite(*g.boundingRadius));
}

// Reads vertex i from a stream of three floats per vertex, such as positions or normals, with no
// bounds check. Uvs have two floats per vertex and must be indexed directly.
ks::Vec3 vertex(const std::vector<float>& stream, size_t i) {
    return {stream[3 * i], stream[3 * i + 1], stream[3 * i + 2]};
}

TEST(Primitives, DefaultShapesHaveTheirCounts) {
    struct Case {
        ks::PrimitiveType type;
        size_t vertices;
        size_t indices;
        float boundingRadius;
        const char* what;
    };
    // The counts follow from the grids. A sphere has 33 x 33 vertices, because the seam column is
    // repeated, and 32 x 32 x 6 indices. A cylinder has 66 side vertices and 65 per cap, so 66 +
    // 130 = 196, while a cone has one cap, 66 + 65 = 131. The box radius is half the diagonal of a
    // unit cube, sqrt(3 * 0.25).
    const Case cases[] = {
        {ks::PrimitiveType::BOX, 24, 36, std::sqrt(0.75F), "box"},
        {ks::PrimitiveType::SPHERE, 1089, 6144, 0.5F, "sphere"},
        {ks::PrimitiveType::CYLINDER, 196, 384, std::sqrt(1.25F), "cylinder"},
        {ks::PrimitiveType::CONE, 131, 288, std::sqrt(0.5F), "cone"},
        {ks::PrimitiveType::CAPSULE, (9 + 17 + 9) * 33, (8 + 16 + 8) * 32 * 6, 1.0F, "capsule"},
        {ks::PrimitiveType::TORUS, 33 * 33, 32 * 32 * 6, 0.5F, "torus"},
        {ks::PrimitiveType::PLANE, 121, 600, std::sqrt(200.0F), "plane"},
        {ks::PrimitiveType::QUAD, 4, 6, 0.70710677F, "quad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IGeometry g = ks::createGeometry(c.type);
        expectWellFormed(g);
        EXPECT_EQ(vertexCount(g), c.vertices);
        EXPECT_EQ(g.indices->size(), c.indices);
        EXPECT_FLOAT_EQ(*g.boundingRadius, c.boundingRadius);
    }
}

TEST(Primitives, BoxFacesWindCounterClockwiseFromTheNormal) {
    ks::IBoxOptions noStreams;
    noStreams.includeNormal = false;
    noStreams.includeUV = false;
    const IGeometry g = ks::box(noStreams); // the box ignores both switches
    // Called with its default flags, so normals and uvs are required even though both switches are
    // off.
    expectWellFormed(g);
    ASSERT_TRUE(g.tangents.has_value());
    // Tangents carry four floats per vertex, unlike the three of positions and normals.
    EXPECT_EQ(g.tangents->size(), 24U * 4);
    EXPECT_EQ(vertex(g.positions, 0), ks::Vec3(0.5F, 0.5F, 0.5F));
    EXPECT_EQ(vertex(*g.normals, 0), ks::Vec3(0, 0, 1));
    EXPECT_EQ((*g.uvs)[0], 0.0F);
    EXPECT_EQ((*g.uvs)[1], 0.0F);
    const std::vector<uint32_t> first(g.indices->begin(), g.indices->begin() + 6);
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    // Each triangle's winding agrees with its vertices' normal.
    for (size_t t = 0; t < g.indices->size(); t += 3) {
        const ks::Vec3 a = vertex(g.positions, (*g.indices)[t]);
        const ks::Vec3 b = vertex(g.positions, (*g.indices)[t + 1]);
        const ks::Vec3 c = vertex(g.positions, (*g.indices)[t + 2]);
        ks::Vec3 cross;
        // Both edges start at a, so the cross product points to the side from which a, b, c run
        // counter-clockwise. Its dot product with the normal must be above zero, which also
        // rejects a triangle with no area, whose cross product is zero.
        ks::Vec3::cross(ks::Vec3(a, b), ks::Vec3(a, c), cross);
        EXPECT_GT(cross.dot(vertex(*g.normals, (*g.indices)[t])), 0.0F) << "triangle " << t / 3;
    }

    ks::IBoxOptions sky;
    sky.width = sky.height = sky.length = 2.0F;
    // Only the width is split, so faces 4 and 5 do not gain vertices. The total is 4 * 6 + 2 * 4 =
    // 32. The half extents are 1, which gives the radius sqrt(3).
    sky.widthSegments = 2;
    const IGeometry big = ks::box(sky);
    EXPECT_FLOAT_EQ(*big.boundingRadius, std::sqrt(3.0F));
    EXPECT_EQ(*big.maxPos, ks::Vec3(1, 1, 1));
    // Faces 0, 1, 3 and 2 have 3 x 2 vertices, faces 4 and 5 stay 2 x 2.
    EXPECT_EQ(vertexCount(big), 4U * 6 + 2U * 4);
}

TEST(Primitives, PlaneAndQuadHonourTheirSwitches) {
    const IGeometry g = ks::plane();
    EXPECT_EQ(vertex(g.positions, 0), ks::Vec3(-5, 0, 5));
    // Ten segments need 11 vertices in a row, so vertex 10 ends the first row: x has run from -5
    // to 5 while z is still 5.
    EXPECT_EQ(vertex(g.positions, 10), ks::Vec3(5, 0, 5));
    EXPECT_EQ(*g.minPos, ks::Vec3(-5, 0, -5));

    ks::IPlaneOptions bare;
    bare.includeNormal = false;
    bare.includeUV = false;
    const IGeometry flat = ks::plane(bare);
    EXPECT_FALSE(flat.normals.has_value());
    EXPECT_FALSE(flat.uvs.has_value());
    // The switches drop whole streams and leave the 11 x 11 grid of positions as it was.
    EXPECT_EQ(vertexCount(flat), 121U);

    ks::IGeometryOptions noUv;
    noUv.includeUV = false;
    const IGeometry q = ks::quad(noUv);
    EXPECT_FALSE(q.uvs.has_value());
    EXPECT_TRUE(q.normals.has_value());
    // Two triangles, 0-3-1 and 3-2-1, which share the edge between vertices 1 and 3.
    EXPECT_EQ(*q.indices, (std::vector<uint32_t>{0, 3, 1, 3, 2, 1}));
}

TEST(Primitives, CurvedShapesStartWhereTheyShould) {
    const IGeometry s = ks::sphere();
    // The sphere is built from the bottom up, so vertex 0 sits at the lower pole.
    EXPECT_NEAR(vertex(s.positions, 0).y, -0.5F, 1e-6F);
    for (size_t i = 0; i < vertexCount(s); ++i) {
        ASSERT_NEAR(vertex(*s.normals, i).length(), 1.0F, 1e-5F);
    }

    const IGeometry c = ks::cylinder();
    // Column 0 lies on the +z axis: x is 0 and z is the radius. With a height of 2 the first row
    // is at y = -1.
    EXPECT_NEAR(vertex(c.positions, 0).x, 0.0F, 1e-6F);
    EXPECT_EQ(vertex(c.positions, 0).y, -1.0F);
    EXPECT_EQ(vertex(c.positions, 0).z, 0.5F);
    EXPECT_EQ(vertex(*c.normals, 0).y, 0.0F); // equal radii: no slope
    // The side's u wraps twice around: 0 at u = 0, 0.5 and 1, 0.5 at u = 0.25 and 0.75.
    const float expectedU[] = {0.0F, 0.5F, 0.0F, 0.5F, 0.0F};
    for (int k = 0; k <= 4; ++k) {
        // A row has 33 columns, and steps of 8 land on quarter turns. Uvs take two floats each, so
        // column 8 is read at element 16, where u = 0.25 gives 2 * 0.25 = 0.5.
        EXPECT_NEAR((*c.uvs)[static_cast<size_t>(k) * 8 * 2], expectedU[k], 1e-6F)
            << "column " << k * 8;
    }

    // rt 0.5, rb 1, height 2: the unnormalised side normal has y 0.125.
    const IGeometry tapered = ks::cylinder(0.5F, 1.0F, 2.0F);
    const ks::Vec3 n0 = vertex(*tapered.normals, 0);
    // Normalising scales y and z alike, so their ratio still shows the slope from before it.
    EXPECT_NEAR(n0.y / n0.z, 0.125F, 1e-6F);

    ks::ICylinderOptions open;
    open.capped = false;
    // Without caps only the side is left: two rows of 33 vertices.
    EXPECT_EQ(vertexCount(ks::cylinder(0.5F, 0.5F, 2.0F, open)), 66U);

    const IGeometry cap = ks::capsule();
    EXPECT_NEAR(vertex(cap.positions, 0).x, 0.0F, 1e-6F);
    EXPECT_EQ(vertex(cap.positions, 0).y, -1.0F);
    // The rows run from the bottom tip at y = -1 to the top tip at y = 1, so the last vertex
    // belongs to the upper hemisphere.
    EXPECT_NEAR(vertex(cap.positions, vertexCount(cap) - 1).y, 1.0F, 1e-6F);

    ks::ICapsuleOptions half;
    half.arc = ks::PI;
    const IGeometry halfCapsule = ks::capsule(0.5F, 0.5F, 2.0F, half);
    // The hemispheres still sweep the full circle: their last column closes the ring.
    const ks::Vec3 ringStart = vertex(halfCapsule.positions, 33);
    // Rows have 33 vertices, so 33 and 65 are the first and last columns of row 1. Row 0 would
    // prove nothing, because its vertices meet at the pole whatever the sweep.
    const ks::Vec3 ringEnd = vertex(halfCapsule.positions, 65);
    EXPECT_NEAR(ringStart.x, ringEnd.x, 1e-5F);
    EXPECT_NEAR(ringStart.z, ringEnd.z, 1e-5F);

    const IGeometry t = ks::torus();
    EXPECT_NEAR(vertex(t.positions, 0).x, 0.0F, 1e-6F);
    EXPECT_NEAR(vertex(t.positions, 0).z, 0.5F, 1e-6F);
    // The ring radius 0.4 plus the tube radius 0.1 gives 0.5 in x and z, and the tube alone gives
    // 0.1 in y.
    EXPECT_EQ(*t.maxPos, ks::Vec3(0.5F, 0.1F, 0.5F));
}

TEST(Primitives, DegenerateInputsGiveFiniteShapes) {
    ks::ISphereOptions sphereZero;
    sphereZero.segments = 0;
    ks::ICylinderOptions cylinderZero;
    cylinderZero.radialSegments = 0;
    cylinderZero.heightSegments = 0;
    ks::ICapsuleOptions capsuleZero;
    capsuleZero.sides = 0;
    capsuleZero.heightSegments = 0;
    ks::ITorusOptions torusZero;
    torusZero.radialSegments = 0;
    torusZero.tubularSegments = 0;
    ks::IPlaneOptions planeZero;
    planeZero.widthSegments = 0;
    planeZero.lengthSegments = 0;
    ks::IBoxOptions boxZero;
    boxZero.widthSegments = 0;

    // The lambdas hold the option records by reference, which works because they are called
    // further down in this same scope. The capsule of no torso has height 1 and radii 0.5, so 1 -
    // 0.5 - 0.5 leaves nothing between the hemispheres. With height 0 that difference is -1.
    const std::pair<const char*, std::function<IGeometry()>> shapes[] = {
        {"sphere of no segments", [&] { return ks::sphere(0.5F, sphereZero); }},
        {"cylinder of no segments", [&] { return ks::cylinder(0.5F, 0.5F, 2.0F, cylinderZero); }},
        {"cylinder of no height", [] { return ks::cylinder(0.5F, 1.0F, 0.0F); }},
        {"capsule of no segments", [&] { return ks::capsule(0.5F, 0.5F, 2.0F, capsuleZero); }},
        {"capsule of no torso", [] { return ks::capsule(0.5F, 0.5F, 1.0F); }},
        {"capsule of no radius", [] { return ks::capsule(0.0F, 0.0F, 2.0F); }},
        {"capsule of no height", [] { return ks::capsule(0.5F, 0.5F, 0.0F); }},
        {"torus of no segments", [&] { return ks::torus(0.4F, 0.1F, torusZero); }},
        {"plane of no segments", [&] { return ks::plane(planeZero); }},
        {"box of no segments", [&] { return ks::box(boxZero); }},
    };
    for (const auto& [what, make] : shapes) {
        SCOPED_TRACE(what);
        const IGeometry g = make();
        expectWellFormed(g);
        // An empty index list would pass the checks of expectWellFormed(), since 0 is divisible by
        // 3. This line demands at least one triangle.
        EXPECT_GT(g.indices->size(), 0U);
    }
}

TEST(Primitives, DispatcherRefusesAnotherShapesOptions) {
    // An unknown shape number is the default box, whatever the options.
    const IGeometry unknown = ks::createGeometry(
        static_cast<ks::PrimitiveType>(9), ks::PrimitiveGeometryOptions{ks::ISphereOptions{}});
    // 24 vertices identify the default box. The sphere options passed along have no effect on it.
    EXPECT_EQ(vertexCount(unknown), 24U);

    ks::IBoxOptions boxOptions;
    boxOptions.width = 4.0F;
    // The refusal is logged to standard output, so capturing has to start before the call.
    testing::internal::CaptureStdout();
    const IGeometry quad =
        ks::createGeometry(ks::PrimitiveType::QUAD, ks::PrimitiveGeometryOptions{boxOptions});
    const std::vector<std::string> lines = kstest::logLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(vertexCount(quad), 4U); // the quad, with its defaults
    // One refusal gives two log lines: the first with the error tag and file, the second with the
    // reason.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[0], HasSubstr("[ERROR] file"));
    EXPECT_THAT(lines[1], HasSubstr("not those of the quad"));

    // The cone and the cylinder take the one record type in either of its two places.
    ks::ICylinderOptions uncapped;
    uncapped.capped = false;
    // The options variant holds the cylinder record twice, so its type alone cannot select an
    // alternative and the index has to. The 66 vertices prove that the uncapped option was
    // applied, since the defaults would give 131 for the cone and 196 for the cylinder.
    const IGeometry cone = ks::createGeometry(
        ks::PrimitiveType::CONE, ks::PrimitiveGeometryOptions{std::in_place_index<4>, uncapped});
    EXPECT_EQ(vertexCount(cone), 66U);
    const IGeometry cylinder =
        ks::createGeometry(ks::PrimitiveType::CYLINDER,
                           ks::PrimitiveGeometryOptions{std::in_place_index<5>, uncapped});
    EXPECT_EQ(vertexCount(cylinder), 66U);
}

} // namespace
