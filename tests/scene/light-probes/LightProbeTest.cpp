/*
 * Checks light-probe interpolation from end to end: building cells from points, walking between
 * them to find the one for a position, blending its corners' nine coefficients, and packing these
 * for a uniform buffer. Most probe tests get their data from built(), and the lookup tests compare
 * the returned cell index and weights with the geometry they came from. Several tests index the
 * one-tetrahedron fixture directly, relying on cell 0 being the inner cell and cells 1 to 4 the
 * outer ones. The solver and SH tests call static functions and share no state with the rest.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene/light-probes/LightProbe.h"
#include "kestrel/scene/light-probes/SH.h"
#include "tests/scene/light-probes/ProbeFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using ks::Vec3;
using ks::Vec4;
using ks::gi::LightProbesData;
using ks::gi::PolynomialSolver;
using ks::gi::SH;
using ks::gi::Tetrahedron;

// The probes must be stored first, because updateTetrahedrons takes no points and works from what
// the data already holds.
ks::IntrusivePtr<LightProbesData> built(const std::vector<Vec3>& points) {
    ks::IntrusivePtr<LightProbesData> data(new LightProbesData());
    data->updateProbes(points);
    data->updateTetrahedrons();
    return data;
}

float sum(const Vec4& w) { return w.x + w.y + w.z + w.w; }

// The weights' blend of the cell's corners (three for an outer cell).
Vec3 blend(const LightProbesData& data, const Tetrahedron& t, const Vec4& w) {
    const auto& p = data.getProbes();
    Vec3 out(p[t.vertex0].position.x * w.x + p[t.vertex1].position.x * w.y +
                 p[t.vertex2].position.x * w.z,
             p[t.vertex0].position.y * w.x + p[t.vertex1].position.y * w.y +
                 p[t.vertex2].position.y * w.z,
             p[t.vertex0].position.z * w.x + p[t.vertex1].position.z * w.y +
                 p[t.vertex2].position.z * w.z);
    // An outer cell has only three corner probes, so vertex3 may be used as an index only after
    // this check.
    if (t.isInnerTetrahedron()) {
        const Vec3& p3 = p[t.vertex3].position;
        out.set(out.x + p3.x * w.w, out.y + p3.y * w.w, out.z + p3.z * w.w);
    }
    return out;
}

// Barycentric weights are checked by their defining properties: none is negative, they sum to one,
// and blending the corners with them gives back the position.
TEST(LightProbesDataTest, InsidePositionsFindTheirCellFromAnyStart) {
    const auto data = built(kstest::randomCloud(11, 40));
    const auto& cells = data->getTetrahedrons();
    ASSERT_FALSE(cells.empty());
    const int32_t n = static_cast<int32_t>(cells.size());

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-2.0F, 2.0F); // well inside the cloud's hull
    // Both bounds are inclusive, so some walks start below zero or at n to n + 3, and these must
    // find the cell as well.
    std::uniform_int_distribution<int32_t> start(-3, n + 3);
    for (int i = 0; i < 50; ++i) {
        const Vec3 position(coord(rng), coord(rng), coord(rng));
        Vec4 weights;
        const int32_t found = data->getInterpolationWeights(position, start(rng), weights);
        // The range is asserted, not merely expected, because found indexes the cell list two
        // lines below.
        ASSERT_GE(found, 0);
        ASSERT_LT(found, n);
        const Tetrahedron& cell = cells[found];
        ASSERT_TRUE(cell.isInnerTetrahedron());
        // There is no tolerance here: a walk may end in an inner cell only when no weight is below
        // zero.
        EXPECT_GE(std::min({weights.x, weights.y, weights.z, weights.w}), 0.0F);
        EXPECT_NEAR(sum(weights), 1.0F, 1e-4F);
        const Vec3 back = blend(*data, cell, weights);
        EXPECT_NEAR(back.x, position.x, 1e-3F);
        EXPECT_NEAR(back.y, position.y, 1e-3F);
        EXPECT_NEAR(back.z, position.z, 1e-3F);

        // Starting in the cell found returns it at once with the same weights.
        Vec4 again;
        // Exact equality holds because the same cell is evaluated with the same floats, so no
        // rounding difference can arise.
        EXPECT_EQ(data->getInterpolationWeights(position, found, again), found);
        EXPECT_EQ(again, weights);
    }
}

TEST(LightProbesDataTest, InvalidStartsBeginAtCellZero) {
    const auto data = built(kstest::randomCloud(3, 20));
    const int32_t n = static_cast<int32_t>(data->getTetrahedrons().size());
    for (const Vec3& position : {Vec3(0.1F, 0.2F, 0.3F), Vec3(20, 0, 0), Vec3(-1, 3, -2)}) {
        Vec4 fromZero;
        const int32_t expected = data->getInterpolationWeights(position, 0, fromZero);
        // These are the nearest invalid index on each side, n being one past the last cell, and
        // one further out.
        for (const int32_t start : {-1, n, n + 7}) {
            SCOPED_TRACE(start);
            Vec4 weights;
            // The result is compared with a walk from 0 instead of a fixed index, since cell
            // numbers depend on how the cloud was divided.
            EXPECT_EQ(data->getInterpolationWeights(position, start, weights), expected);
            EXPECT_EQ(weights, fromZero);
        }
    }

    // No cells: index 0 and the weights untouched.
    LightProbesData empty;
    Vec4 weights(9, 9, 9, 9);
    EXPECT_EQ(empty.getInterpolationWeights({1, 2, 3}, 5, weights), 0);
    EXPECT_EQ(weights, Vec4(9, 9, 9, 9));
}

TEST(LightProbesDataTest, OutsidePositionsLandInAnOuterCell) {
    const auto data = built(kstest::randomCloud(8, 30));
    const auto& cells = data->getTetrahedrons();
    for (const Vec3& position :
         {Vec3(30, 1, 2), Vec3(-4, -25, 3), Vec3(2, 3, 40), Vec3(20, 20, -20)}) {
        Vec4 weights;
        const int32_t found = data->getInterpolationWeights(position, 0, weights);
        ASSERT_TRUE(cells[found].isOuterCell());
        // The fourth weight has no probe to apply to in an outer cell, so a successful lookup
        // leaves it at exactly zero.
        EXPECT_EQ(weights.w, 0.0F);
        // A tiny negative from rounding is accepted here, unlike the strict zero bound for inner
        // cells.
        EXPECT_GE(std::min({weights.x, weights.y, weights.z}), -1e-4F);
        EXPECT_NEAR(sum(weights), 1.0F, 1e-4F);
    }
}

TEST(LightProbesDataTest, JustInsideAHullFaceStepsIntoTheInnerCell) {
    const auto data = built(kstest::tetrahedronPoints());
    const auto& cells = data->getTetrahedrons();
    // Four points give one inner cell and one outer cell on each of its four faces, hence the loop
    // from 1 to 4.
    ASSERT_EQ(cells.size(), 5U);
    const auto& p = data->getProbes();
    for (int32_t j = 1; j <= 4; ++j) {
        SCOPED_TRACE(j);
        const Tetrahedron& outer = cells[j];
        // The face's centre, nudged towards the hull's inside.
        const Vec3 a = p[outer.vertex0].position;
        const Vec3 b = p[outer.vertex1].position;
        const Vec3 c = p[outer.vertex2].position;
        // The outer cell's corners are wound so that this normal points out of the hull.
        // Subtracting it below therefore moves the point inwards; with the opposite winding the
        // point would end up outside.
        const Vec3 n = kstest::cross(kstest::sub(b, a), kstest::sub(c, a));
        const float len = n.length();
        const Vec3 inside((a.x + b.x + c.x) / 3 - n.x / len * 1e-3F,
                          (a.y + b.y + c.y) / 3 - n.y / len * 1e-3F,
                          (a.z + b.z + c.z) / 3 - n.z / len * 1e-3F);
        Vec4 weights;
        data->getOuterCellBarycentricCoord(inside, outer, weights);
        // This value marks a position behind the outer cell's face. Only w is negative, and the
        // lookup below, started in that same cell, must then move on to cell 0.
        EXPECT_EQ(weights, Vec4(0, 0, 0, -1));
        EXPECT_EQ(data->getInterpolationWeights(inside, j, weights), 0);
        EXPECT_GE(std::min({weights.x, weights.y, weights.z, weights.w}), 0.0F);
    }
}

// Copies of one inner cell linked by hand: the position lies outside, so every evaluation steps
// across the same face index, through the links given.
struct LinkedCells {
    explicit LinkedCells(const std::vector<int32_t>& links)
        : data(built(kstest::tetrahedronPoints())) {
        // Taken by value, because setTetrahedrons below replaces the list this cell comes from.
        const Tetrahedron inner = data->getTetrahedrons()[0];
        Vec4 w;
        data->getBarycentricCoord(position, inner, w);
        const float ws[4] = {w.x, w.y, w.z, w.w};
        // The smallest weight belongs to the corner opposite the face to cross, so its index is
        // also the index of the neighbour the walk will follow.
        face = static_cast<int>(std::min_element(ws, ws + 4) - ws);
        std::vector<Tetrahedron> cells;
        for (const int32_t link : links) {
            Tetrahedron t = inner;
            // The other three links are cut, so a step across a wrong face would end the walk
            // early and change the result.
            t.neighbours = {-1, -1, -1, -1};
            t.neighbours[face] = link;
            cells.push_back(t);
        }
        data->setTetrahedrons(cells);
    }
    const Vec3 position{-5, -5, -5};
    ks::IntrusivePtr<LightProbesData> data;
    int face{0};
};

TEST(LightProbesDataTest, WalkEndsAtAnEvaluatedCell) {
    // The walk starts at cell 0. In the third case link 2 equals the list size, so following it
    // would read past the end. In the last, 0 leads to 1 and 1 to 2, whose link back to 0 would go
    // round for ever without a limit.
    const struct {
        const char* name;
        std::vector<int32_t> links;
        int32_t expected;
    } cases[] = {
        {"two cells pointing at each other stop at the second", {1, 0}, 1},
        {"a missing neighbour ends at the current cell", {1, -1}, 1},
        {"a neighbour past the list ends at the current cell", {2, 0}, 0},
        {"a cycle stops at the step limit on the last evaluated cell", {1, 2, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedCells linked(c.links);
        Vec4 weights;
        const int32_t found = linked.data->getInterpolationWeights(linked.position, 0, weights);
        EXPECT_EQ(found, c.expected);
        // The weights returned are the returned cell's own.
        Vec4 own;
        linked.data->getBarycentricCoord(linked.position, linked.data->getTetrahedrons()[found],
                                         own);
        EXPECT_EQ(weights, own);
    }
}

// Coefficient i is base + i in each channel, so a mixed-up index changes the result: nine(Vec3(10,
// 0, 1))[2] is (12, 2, 3).
std::vector<Vec3> nine(const Vec3& base) {
    std::vector<Vec3> c;
    for (int i = 0; i < 9; ++i) c.emplace_back(base.x + i, base.y + i, base.z + i);
    return c;
}

TEST(LightProbesDataTest, CoefficientsBlendTheCellProbes) {
    auto data = built(kstest::tetrahedronPoints());
    auto& probes = data->getProbes();
    // x differs between probes and shows which ones were blended; z is the same in all of them, so
    // any weights summing to one must return 1 + i.
    for (size_t k = 0; k < probes.size(); ++k) probes[k].coefficients = nine(Vec3(10.0F * k, 0, 1));
    ASSERT_TRUE(data->hasCoefficients());

    const Tetrahedron& inner = data->getTetrahedrons()[0];
    const Vec4 weights(0.1F, 0.2F, 0.3F, 0.4F);
    std::vector<Vec3> out(12, Vec3(7, 7, 7)); // resized to nine, every entry rewritten
    ASSERT_TRUE(data->getInterpolationSHCoefficients(0, weights, out));
    ASSERT_EQ(out.size(), 9U);
    const int32_t v[4] = {inner.vertex0, inner.vertex1, inner.vertex2, inner.vertex3};
    const float w[4] = {0.1F, 0.2F, 0.3F, 0.4F};
    for (int i = 0; i < 9; ++i) {
        float x = 0;
        // If the corners were probes 0 to 3 in that order, coefficient 0 would be 0.1 * 0 + 0.2 *
        // 10 + 0.3 * 20 + 0.4 * 30 = 20.
        for (int k = 0; k < 4; ++k) x += w[k] * probes[v[k]].coefficients[i].x;
        EXPECT_NEAR(out[i].x, x, 1e-4F);
        EXPECT_NEAR(out[i].z, 1.0F + i, 1e-4F);
    }

    // An outer cell blends its three probes only.
    const Tetrahedron& outer = data->getTetrahedrons()[1];
    // The first three weights already sum to one; the 0.9 would show in the result if the fourth
    // weight were used.
    ASSERT_TRUE(data->getInterpolationSHCoefficients(1, Vec4(0.5F, 0.25F, 0.25F, 0.9F), out));
    // Coefficient 0 of probe v has x = 10 * v, so corners 1, 2 and 3 would give 5 + 5 + 7.5 =
    // 17.5.
    EXPECT_NEAR(out[0].x,
                0.5F * 10 * outer.vertex0 + 0.25F * 10 * outer.vertex1 + 0.25F * 10 * outer.vertex2,
                1e-4F);
}

TEST(LightProbesDataTest, CoefficientsAreRefusedWithoutValidCellOrNineCoefficients) {
    auto data = built(kstest::tetrahedronPoints());
    auto& probes = data->getProbes();
    std::vector<Vec3> out;
    const Vec4 weights(0.25F, 0.25F, 0.25F, 0.25F);
    EXPECT_FALSE(data->getInterpolationSHCoefficients(0, weights, out)); // none baked

    // With every probe fully baked, the cell index is the only reason left for a refusal.
    for (auto& probe : probes) probe.coefficients = nine(Vec3(1, 1, 1));
    const int32_t n = static_cast<int32_t>(data->getTetrahedrons().size());
    for (const int32_t index : {-1, n, n + 3}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(data->getInterpolationSHCoefficients(index, weights, out));
    }
    // Only the first probe is baked fully: a cell using another is refused, not read past.
    const Tetrahedron& inner = data->getTetrahedrons()[0];
    // The corners are distinct probes, so if vertex0 is probe 0 then vertex1 cannot be.
    const int32_t notFirst = inner.vertex0 == 0 ? inner.vertex1 : inner.vertex0;
    probes[notFirst].coefficients.resize(3);
    EXPECT_FALSE(data->getInterpolationSHCoefficients(0, weights, out));
    probes[notFirst].coefficients.clear();
    EXPECT_FALSE(data->getInterpolationSHCoefficients(0, weights, out));

    LightProbesData empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.getInterpolationSHCoefficients(0, weights, out));
}

TEST(LightProbesDataTest, UpdatingProbesKeepsCellsAndEmptyListEmpties) {
    auto data = built(kstest::tetrahedronPoints());
    EXPECT_FALSE(data->empty());
    data->getProbes()[2].normal = Vec3(0, 1, 0);
    std::vector<Vec3> moved = kstest::tetrahedronPoints();
    moved[0].x += 1;
    data->updateProbes(moved);
    // updateProbes leaves the cells as they were, even though a probe has moved; only
    // updateTetrahedrons makes them match the new positions.
    EXPECT_EQ(data->getTetrahedrons().size(), 5U);
    EXPECT_EQ(data->getProbes()[0].position, moved[0]);
    // The probes are replaced, not just repositioned, so a normal set earlier is lost.
    EXPECT_EQ(data->getProbes()[2].normal, Vec3());
    EXPECT_TRUE(data->getProbes()[2].coefficients.empty());

    data->updateProbes({});
    EXPECT_TRUE(data->getProbes().empty());
    // The data counts as empty once its probes are gone, before reset() is called; the cells are
    // checked only after it.
    EXPECT_TRUE(data->empty());
    EXPECT_FALSE(data->hasCoefficients());
    data->reset();
    EXPECT_TRUE(data->getTetrahedrons().empty());
}

TEST(LightProbesDataTest, TriangleWeightsProjectOntoThePlane) {
    const Vec3 p0(0, 0, 0);
    const Vec3 p1(2, 0, 0);
    const Vec3 p2(0, 2, 0);
    // The height of 7 above the plane drops out. Along the two edges of length 2 the point lies at
    // 0.5 / 2 = 0.25 and 1 / 2 = 0.5, which leaves 0.25 for p0.
    const Vec3 w = LightProbesData::getTriangleBarycentricCoord(p0, p1, p2, {0.5F, 1.0F, 7.0F});
    EXPECT_NEAR(w.x, 0.25F, 1e-6F);
    EXPECT_NEAR(w.y, 0.25F, 1e-6F);
    EXPECT_NEAR(w.z, 0.5F, 1e-6F);
    // These three points lie on one line, so the triangle has no area to divide by and the result
    // is a zero vector.
    EXPECT_EQ(LightProbesData::getTriangleBarycentricCoord(p0, p1, {4, 0, 0}, {1, 1, 1}), Vec3());
}

TEST(PolynomialSolverTest, QuadraticRoots) {
    const struct {
        // For a*t^2 + b*t + c the linear row gives 3 / 2 = 1.5, and the last row gives -b / (2a) =
        // 8 / 4 = 2, although the true roots are about 0.13 and 3.87.
        float a, b, c, expected;
    } cases[] = {
        {0, 0, 5, 0},     // no equation left
        {0, 2, -3, 1.5F}, // linear
        {2, -8, 1, 2},    // the vertex, the discriminant is not used
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(PolynomialSolver::getQuadraticUniqueRoot(c.a, c.b, c.c), c.expected);
    }
}

TEST(PolynomialSolverTest, CubicRoots) {
    const struct {
        const char* name;
        // The cubic is t^3 + b*t^2 + c*t + d with a leading factor of one. Where a positive root
        // exists, the largest is expected; with negative roots only, the answer is 0.
        float b, c, d, expected;
    } cases[] = {
        {"one real root, positive: (t-2)(t^2+1)", -2, 1, -2, 2},
        {"all roots negative: (t+1)(t+2)(t+3)", 6, 11, 6, 0},
        {"three real roots 2, 1, -3: the first candidate", 0, -7, 6, 2},
        {"three real roots -1, 0.5, 3 with a shift", -2.5F, -2, 1.5F, 3},
        {"double root 1 and root -2", 0, -3, 2, 1},
        {"triple root at 0", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(PolynomialSolver::getCubicUniqueRoot(c.b, c.c, c.d), c.expected, 1e-4F);
    }
}

TEST(SHTest, ReduceRingingScalesHigherBands) {
    std::vector<Vec3> c(9, Vec3(1, 2, 3));
    std::vector<Vec3> unchanged = c;
    SH::reduceRinging(unchanged, 0.0F);
    EXPECT_EQ(unchanged, c);

    SH::reduceRinging(c, 1.0F);
    for (int i = 0; i < 9; ++i) {
        // The factors fit 1 / (1 + strength * (l * (l + 1))^2) for band l: 1 / (1 + 4) = 0.2 for
        // coefficients 1 to 3 and 1 / (1 + 36) for 4 to 8.
        const float scale = i == 0 ? 1.0F : (i < 4 ? 0.2F : 1.0F / 37.0F);
        EXPECT_FLOAT_EQ(c[i].x, scale);
        EXPECT_FLOAT_EQ(c[i].z, 3 * scale);
    }
}

TEST(SHTest, UniformDataLayout) {
    std::vector<float> data(40, -1.0F);
    std::vector<Vec3> c(9, Vec3());
    c[0] = Vec3(1, 1, 1);
    SH::updateUBOData(data.data(), data.size(), 4, c);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], -1.0F); // before the offset
    for (int i = 0; i < 28; ++i) {
        // The constant coefficient goes to the fourth float of each channel's first group of four,
        // scaled by its normalisation factor.
        const bool constant = i == 3 || i == 7 || i == 11;
        EXPECT_FLOAT_EQ(data[4 + i], constant ? 0.0897936F : 0.0F) << i;
    }
    EXPECT_EQ(data[32], -1.0F);

    // Every coefficient at its slot: coefficient i carries (i + 1, 10 (i + 1), 100 (i + 1)).
    for (int i = 0; i < 9; ++i) c[i] = Vec3(i + 1.0F, 10.0F * (i + 1), 100.0F * (i + 1));
    SH::updateUBOData(data.data(), data.size(), 0, c);
    const auto& k = SH::getNormalizationFactors();
    const float scale[3] = {1, 10, 100};
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        const float s = scale[ch];
        // The linear terms are stored in x, y, z order, which is coefficients 3, 1, 2. For the
        // second channel this is data[4] = 4 * 10 * k[3].
        EXPECT_FLOAT_EQ(data[ch * 4 + 0], 4 * s * k[3]);
        EXPECT_FLOAT_EQ(data[ch * 4 + 1], 2 * s * k[1]);
        EXPECT_FLOAT_EQ(data[ch * 4 + 2], 3 * s * k[2]);
        // Coefficient 6 stands for z^2 - 1/3 times its factor. The z^2 part has its own slot
        // below, and the remaining -1/3 does not depend on direction, so it is folded into the
        // constant.
        EXPECT_FLOAT_EQ(data[ch * 4 + 3], 1 * s * k[0] - 7 * s * k[6] / 3);
        EXPECT_FLOAT_EQ(data[12 + ch * 4 + 0], 5 * s * k[4]);
        EXPECT_FLOAT_EQ(data[12 + ch * 4 + 1], 6 * s * k[5]);
        EXPECT_FLOAT_EQ(data[12 + ch * 4 + 2], 7 * s * k[6]);
        EXPECT_FLOAT_EQ(data[12 + ch * 4 + 3], 8 * s * k[7]);
        // The ninth coefficient needs one float per channel, so all three share the last group of
        // four, whose spare float is set to zero.
        EXPECT_FLOAT_EQ(data[24 + ch], 9 * s * k[8]);
    }
    EXPECT_EQ(data[27], 0.0F);

    // Too few floats after the offset, or too few coefficients: nothing is written.
    std::vector<float> small(30, -1.0F);
    // The block takes 28 floats, and 30 less an offset of 3 leaves 27, one too few.
    SH::updateUBOData(small.data(), small.size(), 3, c);
    SH::updateUBOData(small.data(), small.size(), -1, c);
    SH::updateUBOData(small.data(), small.size(), 0, std::vector<Vec3>(8));
    EXPECT_EQ(small, std::vector<float>(30, -1.0F));
}

TEST(SHTest, NormalisationIsTheBasisConstantOverPi) {
    const auto& basis = SH::getBasisFunctions();
    const auto& k = SH::getNormalizationFactors();
    ASSERT_EQ(basis.size(), 9U);
    // Directions that isolate each function's constant.
    const float s = std::sqrt(0.5F);
    const Vec3 dirs[9] = {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {s, s, 0},
                          {0, s, s}, {0, 0, 1}, {s, 0, s}, {1, 0, 0}};
    // Each entry is the function's polynomial at its direction: x * y at (s, s, 0) is 0.5, and z^2
    // - 1/3 at z = 1 is 2/3. Dividing by it leaves the constant alone.
    const float factor[9] = {1, 1, 1, 1, 0.5F, 0.5F, 2.0F / 3.0F, 0.5F, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(basis[i](dirs[i]) / factor[i] / static_cast<float>(M_PI), k[i], 1e-5F) << i;
    }
}

} // namespace
