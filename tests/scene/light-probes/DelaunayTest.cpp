/*
 * Checks the cells that the tetrahedraliser builds from light probes: inner tetrahedra between the
 * probes, and outer cells that continue the volume past each hull face. The result lists the inner
 * cells first, and neighbours are indices into that same list. Building also writes normals into
 * the probe vector handed to the constructor, so the cases look at both the returned cells and the
 * probes. Small hand-made sets pin down exact layouts, while random clouds are tested against
 * geometry computed separately here.
 */
#include "kestrel/scene/light-probes/Delaunay.h"
#include "tests/scene/light-probes/ProbeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace {

using ks::Vec3;
using ks::gi::Delaunay;
using ks::gi::Tetrahedron;
using ks::gi::Vertex;
using kstest::cross;
using kstest::sub;

// The index is not checked. An outer cell has -1 as its vertex3, which must not be passed in.
Vec3 probe(const std::vector<Vertex>& probes, int32_t index) { return probes[index].position; }

// Allows a comparison that ignores vertex order. For an outer cell the set would also contain -1.
std::set<int32_t> vertexSet(const Tetrahedron& t) {
    return {t.vertex0, t.vertex1, t.vertex2, t.vertex3};
}

// Four probes are the smallest set with a volume: one inner cell plus one outer cell for each of
// its four faces.
TEST(DelaunayTest, FourProbesGiveOneInnerCellWrappedByFourOuterCells) {
    std::vector<Vertex> probes = kstest::probesAt(kstest::tetrahedronPoints());
    Delaunay delaunay(probes);
    const std::vector<Tetrahedron> cells = delaunay.build();

    ASSERT_EQ(cells.size(), 5U);
    const Tetrahedron& inner = cells[0];
    ASSERT_TRUE(inner.isInnerTetrahedron());
    EXPECT_EQ(vertexSet(inner), (std::set<int32_t>{0, 1, 2, 3}));
    // Faces are matched in order, so hull face k gets outer cell k + 1.
    EXPECT_EQ(inner.neighbours, (std::array<int32_t, 4>{1, 2, 3, 4}));

    // Kept in stored order, because position k names both the vertex and the face opposite it.
    // Outer cell j therefore lies behind the face that leaves out innerVertices[j - 1].
    const int32_t innerVertices[4] = {inner.vertex0, inner.vertex1, inner.vertex2, inner.vertex3};
    for (int32_t j = 1; j <= 4; ++j) {
        SCOPED_TRACE(j);
        const Tetrahedron& outer = cells[j];
        ASSERT_TRUE(outer.isOuterCell());
        // An outer cell has only three probes, so its fourth vertex is -1. Its fourth neighbour is
        // the inner cell it is attached to, here cell 0.
        EXPECT_EQ(outer.vertex3, -1);
        EXPECT_EQ(outer.neighbours[3], 0);
        // The outer cell of face k carries the three vertices other than inner vertex k.
        std::set<int32_t> face{outer.vertex0, outer.vertex1, outer.vertex2};
        EXPECT_EQ(face.count(innerVertices[j - 1]), 0U);
        // Its three edge neighbours are the other outer cells.
        std::set<int32_t> others(outer.neighbours.begin(), outer.neighbours.begin() + 3);
        std::set<int32_t> expected{1, 2, 3, 4};
        expected.erase(j);
        EXPECT_EQ(others, expected);
        // Each edge neighbour shares exactly the edge opposite the vertex it is stored at.
        const int32_t verts[3] = {outer.vertex0, outer.vertex1, outer.vertex2};
        // The remainder wraps round the triangle: for k = 2 the shared edge runs between vertices
        // 0 and 1.
        for (int k = 0; k < 3; ++k) {
            const Tetrahedron& across = cells[outer.neighbours[k]];
            EXPECT_FALSE(across.contain(verts[k]));
            EXPECT_TRUE(across.contain(verts[(k + 1) % 3]));
            EXPECT_TRUE(across.contain(verts[(k + 2) % 3]));
        }
        // Wound so that the face normal points away from the remaining probe.
        const int32_t remaining = innerVertices[j - 1];
        const Vec3 p0 = probe(probes, outer.vertex0);
        const Vec3 n =
            cross(sub(probe(probes, outer.vertex1), p0), sub(probe(probes, outer.vertex2), p0));
        // The remaining probe lies behind the face, so the product is negative. A face without
        // area would give 0 and fail as well.
        EXPECT_LT(Vec3::dot(n, sub(probe(probes, remaining), p0)), 0.0F);
    }

    // Every probe is on the hull: unit normals pointing away from the centroid.
    Vec3 centroid;
    // The default vector is zero, so adding a quarter of each of the four positions gives their
    // mean.
    for (const Vertex& v : probes)
        centroid.set(centroid.x + v.position.x / 4, centroid.y + v.position.y / 4,
                     centroid.z + v.position.z / 4);
    for (const Vertex& v : probes) {
        EXPECT_NEAR(v.normal.length(), 1.0F, 1e-5F);
        EXPECT_GT(Vec3::dot(v.normal, sub(v.position, centroid)), 0.0F);
    }
}

// For an inner cell the matrix turns an offset from vertex3 into the weights of the first three
// vertices. Corner 0 must give (1, 0, 0), corner 1 (0, 1, 0) and corner 2 (0, 0, 1); vertex3
// itself has offset zero and so weight zero for all three.
TEST(DelaunayTest, InnerMatrixMapsCornersToUnitWeights) {
    std::vector<Vertex> probes = kstest::probesAt(kstest::randomCloud(7, 30));
    Delaunay delaunay(probes);
    const std::vector<Tetrahedron> cells = delaunay.build();
    ASSERT_FALSE(cells.empty());
    for (const Tetrahedron& t : cells) {
        // Outer cells have no vertex3 to measure from.
        if (!t.isInnerTetrahedron()) continue;
        const Vec3 p3 = probe(probes, t.vertex3);
        const int32_t corners[3] = {t.vertex0, t.vertex1, t.vertex2};
        for (int k = 0; k < 3; ++k) {
            Vec3 w;
            Vec3::transformMat3(sub(probe(probes, corners[k]), p3), t.matrix, w);
            const float expected[3] = {k == 0 ? 1.0F : 0.0F, k == 1 ? 1.0F : 0.0F,
                                       k == 2 ? 1.0F : 0.0F};
            // The tolerance is wider than elsewhere because random clouds contain thin cells, for
            // which single precision loses more digits.
            EXPECT_NEAR(w.x, expected[0], 1e-3F);
            EXPECT_NEAR(w.y, expected[1], 1e-3F);
            EXPECT_NEAR(w.z, expected[2], 1e-3F);
        }
    }
}

TEST(DelaunayTest, InteriorProbeKeepsZeroNormalAndRebuildKeepsHullDirections) {
    std::vector<Vec3> points = kstest::tetrahedronPoints();
    points.emplace_back(0.7F, 0.65F, 0.55F); // the centroid region: inside the hull
    std::vector<Vertex> probes = kstest::probesAt(points);
    Delaunay delaunay(probes);
    const std::vector<Tetrahedron> first = delaunay.build();
    EXPECT_EQ(first.size(), 4U + 4U); // four inner cells around the interior probe, four hull faces
    // No hull face touches the interior probe, so nothing is added to its normal. The comparison
    // is exact, since the value must never have been written to by a face.
    EXPECT_EQ(probes[4].normal, Vec3());

    // Copied before the second build, which writes to the same probes.
    std::vector<Vec3> normals;
    for (const Vertex& v : probes) normals.push_back(v.normal);
    // A second build adds onto the existing normals; directions must not change.
    const std::vector<Tetrahedron> second = delaunay.build();
    EXPECT_EQ(second.size(), first.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_NEAR(probes[i].normal.x, normals[i].x, 1e-5F);
        EXPECT_NEAR(probes[i].normal.y, normals[i].y, 1e-5F);
        EXPECT_NEAR(probes[i].normal.z, normals[i].z, 1e-5F);
    }
}

TEST(DelaunayTest, DegenerateProbeSetsGiveNoCells) {
    // Covers too few probes, sets without volume and values that are not finite. In the tilted
    // plane each point has z = x + y, so no single axis is flat. The last two rows start with four
    // probes that would build on their own, so one bad probe is enough to empty the whole result.
    const struct {
        const char* name;
        std::vector<Vec3> points;
    } cases[] = {
        {"none", {}},
        {"three", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5F, 0.3F, 0}}},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {"one point", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        // Flat but spanning all three axes: the tetrahedraliser itself finds the plane.
        {"tilted plane", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {0.5F, 0.25F, 0.75F}}},
        {"not finite", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {NAN, 0, 0}}},
        {"infinite", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {INFINITY, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vertex> probes = kstest::probesAt(c.points);
        Delaunay delaunay(probes);
        EXPECT_TRUE(delaunay.build().empty());
    }
}

TEST(DelaunayTest, RepeatedProbeDoesNotBreakTheBuild) {
    std::vector<Vec3> points = kstest::tetrahedronPoints();
    // The copy becomes probe 4, at the same place as probe 1. The cell count stays at five, as for
    // four separate probes.
    points.push_back(points[1]);
    std::vector<Vertex> probes = kstest::probesAt(points);
    Delaunay delaunay(probes);
    const std::vector<Tetrahedron> cells = delaunay.build();
    ASSERT_EQ(cells.size(), 5U);
    for (const Tetrahedron& t : cells) {
        // Either of the two equal probes may be used, so only the range 0 to 4 is checked. vertex3
        // is left out because it is -1 in outer cells.
        for (const int32_t v : {t.vertex0, t.vertex1, t.vertex2}) {
            EXPECT_GE(v, 0);
            EXPECT_LT(v, 5);
        }
    }
}

// Circumsphere of four points, solved independently in double precision.
bool circumsphere(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, double center[3],
                  double& radiusSquared) {
    // A centre x, measured from a, is equally far from a and p when 2 d . x = d . d, with d = p -
    // a. Three such points give three rows of a linear system. With a at the origin and p at (2,
    // 0, 0), the row is 4x = 4, so x = 1, halfway between the two.
    const Vec3* p[3] = {&b, &c, &d};
    double m[3][4];
    for (int i = 0; i < 3; ++i) {
        const double dx = double(p[i]->x) - a.x;
        const double dy = double(p[i]->y) - a.y;
        const double dz = double(p[i]->z) - a.z;
        m[i][0] = 2 * dx;
        m[i][1] = 2 * dy;
        m[i][2] = 2 * dz;
        m[i][3] = dx * dx + dy * dy + dz * dz;
    }
    for (int col = 0; col < 3; ++col) { // Gaussian elimination with partial pivoting
        int pivot = col;
        for (int r = col + 1; r < 3; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        }
        // No usable pivot means the points are flat or nearly so and have no sphere. The outputs
        // are left untouched, so the caller must check the result first.
        if (std::abs(m[pivot][col]) < 1e-12) return false;
        std::swap(m[col], m[pivot]);
        // Clears the column above the pivot as well as below, so the matrix ends up diagonal and
        // each unknown is a single division. The factor is taken before the inner loop, whose
        // first step overwrites m[r][col].
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
        }
    }
    double rel[3];
    for (int i = 0; i < 3; ++i) rel[i] = m[i][3] / m[i][i];
    // The solution is relative to a, so a is added back for the centre. As a lies on the sphere,
    // the squared length of the relative solution is the squared radius.
    center[0] = a.x + rel[0];
    center[1] = a.y + rel[1];
    center[2] = a.z + rel[2];
    radiusSquared = rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2];
    return true;
}

double volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    // One sixth of the triple product. The absolute value makes the result independent of vertex
    // order: a unit corner gives 1/6 either way round.
    return std::abs(Vec3::dot(sub(b, a), cross(sub(c, a), sub(d, a)))) / 6.0;
}

TEST(DelaunayTest, RandomCloudsAreDelaunayAndConsistent) {
    // The seeds are fixed, so a failing cloud can be made again.
    for (const unsigned seed : {1U, 2U, 3U, 42U}) {
        SCOPED_TRACE(seed);
        const std::vector<Vec3> points = kstest::randomCloud(seed, 60);
        std::vector<Vertex> probes = kstest::probesAt(points);
        Delaunay delaunay(probes);
        const std::vector<Tetrahedron> cells = delaunay.build();
        ASSERT_FALSE(cells.empty());

        // Measures the leading run of inner cells, then makes sure that only outer cells follow.
        // The loops below rely on this split at innerCount.
        size_t innerCount = 0;
        while (innerCount < cells.size() && cells[innerCount].isInnerTetrahedron()) ++innerCount;
        for (size_t i = innerCount; i < cells.size(); ++i) ASSERT_TRUE(cells[i].isOuterCell());

        // Empty circumsphere: no probe lies strictly inside any inner cell's sphere.
        for (size_t i = 0; i < innerCount; ++i) {
            const Tetrahedron& t = cells[i];
            double center[3];
            double r2 = 0;
            ASSERT_TRUE(circumsphere(points[t.vertex0], points[t.vertex1], points[t.vertex2],
                                     points[t.vertex3], center, r2));
            for (size_t k = 0; k < points.size(); ++k) {
                // The cell's own probes lie on its sphere, where rounding could put them on either
                // side.
                if (t.contain(static_cast<int32_t>(k))) continue;
                const double dx = points[k].x - center[0];
                const double dy = points[k].y - center[1];
                const double dz = points[k].z - center[2];
                // The small relative margin allows for single precision positions of probes that
                // lie almost on the sphere.
                EXPECT_GE(dx * dx + dy * dy + dz * dz, r2 * (1 - 1e-4))
                    << "probe " << k << " inside the sphere of cell " << i;
            }
        }

        // Neighbours are mutual, and every face of an inner cell has one.
        for (size_t i = 0; i < cells.size(); ++i) {
            for (const int32_t n : cells[i].neighbours) {
                // Checked before the index is used to look up the neighbour. This covers the four
                // entries of inner and outer cells alike, so an unset -1 fails here.
                ASSERT_GE(n, 0);
                ASSERT_LT(n, static_cast<int32_t>(cells.size()));
                const auto& back = cells[n].neighbours;
                EXPECT_NE(std::find(back.begin(), back.end(), static_cast<int32_t>(i)), back.end());
            }
        }

        // The cells tile the hull: the inner volumes add up to the volume the hull faces enclose
        // (each hull face with the box centre as apex, signed by its outward winding).
        double tiled = 0;
        for (size_t i = 0; i < innerCount; ++i) {
            const Tetrahedron& t = cells[i];
            tiled +=
                volume(points[t.vertex0], points[t.vertex1], points[t.vertex2], points[t.vertex3]);
        }
        double hull = 0;
        const Vec3 apex(0, 0, 0);
        for (size_t i = innerCount; i < cells.size(); ++i) {
            const Tetrahedron& t = cells[i];
            const Vec3 a = sub(points[t.vertex0], apex);
            // No absolute value is taken: faces that look towards the apex count as negative. The
            // sum is then the enclosed volume wherever the apex lies, and a face wound the wrong
            // way would spoil it.
            hull +=
                Vec3::dot(a, cross(sub(points[t.vertex1], apex), sub(points[t.vertex2], apex))) /
                6.0;
        }
        EXPECT_NEAR(tiled, hull, hull * 1e-4);

        // Sorted by circumcentre distance from the box centre of the probes.
        Vec3 lo = points[0];
        Vec3 hi = points[0];
        for (const Vec3& p : points) {
            Vec3::min(lo, p, lo);
            Vec3::max(hi, p, hi);
        }
        // The middle of the probes' actual bounds, which need not be the origin used as apex
        // above.
        const Vec3 mid((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2);
        for (size_t i = 1; i < innerCount; ++i) {
            // Equal distances are allowed. Squared distances sort in the same order as plain ones.
            EXPECT_LE(Vec3::squaredDistance(cells[i - 1].sphere.center, mid),
                      Vec3::squaredDistance(cells[i].sphere.center, mid));
        }
    }
}

TEST(DelaunayTest, CircumSphereAndCellQueries) {
    ks::gi::CircumSphere sphere;
    // The four points are each at distance 1 from the origin, so the centre is the origin and the
    // squared radius is 1.
    sphere.init({1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    EXPECT_NEAR(sphere.center.length(), 0.0F, 1e-6F);
    EXPECT_NEAR(sphere.radiusSquared, 1.0F, 1e-6F);

    // A flat tetrahedron: the matrix has no inverse, the centre falls to the origin.
    sphere.init({1, 2, 0}, {2, 2, 0}, {1, 3, 0}, {2, 3, 0});
    EXPECT_EQ(sphere.center, Vec3());
    // With the centre at the origin, the squared radius is that of the first point: 1 + 4 + 0 = 5.
    // The same sphere object is used again, so the earlier result must be overwritten.
    EXPECT_FLOAT_EQ(sphere.radiusSquared, 5.0F);

    std::vector<Vertex> probes = kstest::probesAt({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Delaunay delaunay(probes);
    // The cell reads the probe positions through the Delaunay object, which works without a build
    // having been run.
    const Tetrahedron cell(&delaunay, 0, 1, 2, 3);
    EXPECT_TRUE(cell.isInCircumSphere({0.5F, 0, 0}));
    EXPECT_FALSE(cell.isInCircumSphere({1, 0, 0})); // on the sphere is not inside
    EXPECT_TRUE(cell.contain(3));
    EXPECT_FALSE(cell.contain(4));
    // Leaving out the fourth vertex makes an outer cell, and its sphere keeps radius 0.
    const Tetrahedron outer(&delaunay, 0, 1, 2);
    EXPECT_TRUE(outer.isOuterCell());
    EXPECT_EQ(outer.sphere.radiusSquared, 0.0F);
    EXPECT_FALSE(Tetrahedron().isInnerTetrahedron());
}

} // namespace
