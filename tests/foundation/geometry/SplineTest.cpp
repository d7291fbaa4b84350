/*
 * Checks spline evaluation in the linear, Bezier and Catmull-Rom modes, the editing of knots, and
 * object creation and copying. getPoint picks a segment from t, or takes the one given by index,
 * and blends that segment's knots; getPoints samples the same curve at even steps of t. Bad input
 * does not throw: it yields a zero vector or leaves the knots alone, mostly with one warning on
 * standard output. The tests capture that output, so the exact message text is part of what they
 * fix.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/Spline.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

// Its own names: the test programs compile several files as one unit.
namespace spline_test {
namespace {

using ks::Vec3;
using ks::geometry::Spline;
using ks::geometry::SplineMode;

// GoogleTest permits one stdout capture at a time, so run must not start another. Anything else
// run prints ends up in the result too.
std::string captureLog(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// One log line, without its time prefix.
void expectSingleLine(const std::string& log, const std::string& line) {
    // substr throws when its start lies beyond the end, so the length is checked first. The
    // assertion leaves only this helper; the calling test carries on.
    ASSERT_GE(log.size(), 9U) << "no log line";
    // The whole remainder is compared, so a second log line fails as well as a wrong one.
    EXPECT_EQ(log.substr(9), line + "\n");
}

void expectNear(const Vec3& a, const Vec3& b, float tol = 1e-5F) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The two segments have unequal lengths, 2 and 4, which shows that t is shared out by segment
// count and not by distance: t = 0.25 gives x = 1, where distance would give 1.5.
const std::vector<Vec3> THREE = {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 4, 0)};

TEST(Spline, LinearPoints) {
    const Spline s(SplineMode::LINEAR, THREE);
    struct Case {
        float t;
        uint32_t index;
        Vec3 expected;
        const char* what;
    };
    // With ALL_SEGMENTS, t covers the whole spline: 0.75 * 2 segments = 1.5, so segment 1 at local
    // 0.5, which is (2,2,0). With an index, t is local to that segment. Three knots have segments
    // 0 and 1, so index 2 is already past the end. NaN must end up at the start and not reach the
    // segment choice.
    const Case cases[] = {
        {0.0F, Spline::ALL_SEGMENTS, Vec3(0, 0, 0), "start"},
        {0.25F, Spline::ALL_SEGMENTS, Vec3(1, 0, 0), "middle of segment 0"},
        {0.75F, Spline::ALL_SEGMENTS, Vec3(2, 2, 0), "midpoint of knots 1 and 2"},
        {1.0F, Spline::ALL_SEGMENTS, Vec3(2, 4, 0), "end is the last knot"},
        {7.0F, Spline::ALL_SEGMENTS, Vec3(2, 4, 0), "t clamped above"},
        {-3.0F, Spline::ALL_SEGMENTS, Vec3(0, 0, 0), "t clamped below"},
        {std::numeric_limits<float>::quiet_NaN(), Spline::ALL_SEGMENTS, Vec3(0, 0, 0), "NaN t"},
        {0.5F, 1, Vec3(2, 2, 0), "t within a given segment"},
        {0.5F, 2, Vec3(2, 4, 0), "segment past the end gives the last knot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(s.getPoint(c.t, c.index), c.expected);
    }
    EXPECT_EQ(s.getPoint(1.0F), THREE[2]); // exactly
}

TEST(Spline, BezierAndCatmullRom) {
    // Eight knots make two separate curves of four, with no shared end knot. At local 0.5 the
    // weights are 1/8, 3/8, 3/8, 1/8, so curve 0 gives x = (3 + 1) / 8 = 0.5 and y = (3 + 3) / 8 =
    // 0.75.
    const Spline bezier(SplineMode::BEZIER,
                        {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(1, 0, 0), Vec3(5, 0, 0),
                         Vec3(5, 1, 0), Vec3(6, 1, 0), Vec3(6, 0, 0)});
    expectNear(bezier.getPoint(0.25F), Vec3(0.5F, 0.75F, 0));   // middle of curve 0
    expectNear(bezier.getPoint(0.5F, 1), Vec3(5.5F, 0.75F, 0)); // middle of curve 1
    // The curves do not join: curve 0 ends at (1,0,0). On the boundary the later curve wins.
    expectNear(bezier.getPoint(0.5F), Vec3(5, 0, 0));           // start of curve 1

    // Two knots: p0 falls back to knot 0 and p3 to knot 1, so x = 4 (-t^3 + 1.5t^2 + 0.5t).
    const Spline two(SplineMode::CATMULL_ROM, {Vec3(0, 0, 0), Vec3(4, 0, 0)});
    expectNear(two.getPoint(0.5F), Vec3(2, 0, 0));
    // 4 * (-0.015625 + 0.09375 + 0.125) = 0.8125; a straight line would give 1, so this value
    // tells the two modes apart.
    expectNear(two.getPoint(0.25F), Vec3(0.8125F, 0, 0));

    // Through the knots.
    const Spline through(SplineMode::CATMULL_ROM, THREE);
    expectNear(through.getPoint(0.5F), THREE[1]);
    expectNear(through.getPoint(0.0F), THREE[0]);
}

TEST(Spline, TooFewKnotsWarn) {
    struct Case {
        SplineMode mode;
        size_t knots;
        const char* line;
    };
    // Six knots are enough for one Bezier curve but leave two over, and the spline is refused as a
    // whole rather than drawn in part.
    const Case cases[] = {
        {SplineMode::LINEAR, 1, "[WARN]: Spline error: less than 2 knots."},
        {SplineMode::CATMULL_ROM, 0, "[WARN]: Spline error: less than 2 knots."},
        {SplineMode::BEZIER, 3, "[WARN]: Spline error: less than 4 knots or not a multiple of 4."},
        {SplineMode::BEZIER, 6, "[WARN]: Spline error: less than 4 knots or not a multiple of 4."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knots);
        const Spline s(c.mode, std::vector<Vec3>(c.knots, Vec3(1, 1, 1)));
        // Starting from nines proves that the zero vector was really returned by the call.
        Vec3 p(9, 9, 9);
        expectSingleLine(captureLog([&] { p = s.getPoint(0.5F); }), c.line);
        EXPECT_EQ(p, Vec3(0, 0, 0));
    }

    // An unknown mode gives zero without a message.
    const Spline odd(static_cast<SplineMode>(9), THREE);
    Vec3 p(9, 9, 9);
    EXPECT_EQ(captureLog([&] { p = odd.getPoint(0.5F); }), "");
    EXPECT_EQ(p, Vec3(0, 0, 0));
}

TEST(Spline, GetPoints) {
    const Spline s(SplineMode::LINEAR, THREE);
    EXPECT_TRUE(s.getPoints(0).empty());
    // A single sample has no step between points; it is taken at t = 0 of segment 1, which is knot
    // 1.
    const auto one = s.getPoints(1, 1);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0], THREE[1]);
    // Five samples step t by 1/4 and include both ends, so the last is exactly the final knot.
    const auto five = s.getPoints(5);
    ASSERT_EQ(five.size(), 5U);
    expectNear(five[1], Vec3(1, 0, 0));
    EXPECT_EQ(five[4], THREE[2]);
}

TEST(Spline, KnotEditing) {
    Spline s(SplineMode::LINEAR, THREE);
    // insertKnot accepts an index past the end and appends, whereas removeKnot, setKnot and
    // getKnot refuse one.
    s.insertKnot(1, Vec3(1, 1, 1));
    s.insertKnot(100, Vec3(9, 9, 9)); // past the end: appended
    ASSERT_EQ(s.getKnotCount(), 5U);
    EXPECT_EQ(s.getKnot(1), Vec3(1, 1, 1));
    EXPECT_EQ(s.getKnot(4), Vec3(9, 9, 9));
    // Later knots move down by one: five become four, so index 3 below is the last knot.
    s.removeKnot(0);
    EXPECT_EQ(s.getKnot(0), Vec3(1, 1, 1));
    s.setKnot(3, Vec3(7, 7, 7));
    EXPECT_EQ(s.getKnots().back(), Vec3(7, 7, 7));
    s.addKnot(Vec3(8, 8, 8));
    EXPECT_EQ(s.getKnotCount(), 5U);
    s.clearKnots();
    EXPECT_EQ(s.getKnotCount(), 0U);
    s.setModeAndKnots(SplineMode::BEZIER, THREE);
    EXPECT_EQ(s.getMode(), SplineMode::BEZIER);
    EXPECT_EQ(s.getKnots(), THREE);
}

TEST(Spline, KnotIndexOutOfRangeIsRefused) {
    Spline s(SplineMode::LINEAR, THREE);
    // Index 3 is the first invalid one for three knots.
    expectSingleLine(captureLog([&] { s.removeKnot(3); }),
                     "[WARN]: Spline error: removeKnot knot index 3 out of range (3 knots).");
    // The largest unsigned value must be printed as such and not wrap to -1 or pass a signed
    // comparison.
    expectSingleLine(captureLog([&] { s.setKnot(0xFFFFFFFFU, Vec3(5, 5, 5)); }),
                     "[WARN]: Spline error: setKnot knot index 4294967295 out of range (3 knots).");
    Vec3 got(9, 9, 9);
    expectSingleLine(captureLog([&] { got = s.getKnot(7); }),
                     "[WARN]: Spline error: getKnot knot index 7 out of range (3 knots).");
    EXPECT_EQ(got, Vec3(0, 0, 0));
    EXPECT_EQ(s.getKnots(), THREE); // nothing changed

    Spline empty;
    expectSingleLine(captureLog([&] { empty.removeKnot(0); }),
                     "[WARN]: Spline error: removeKnot knot index 0 out of range (0 knots).");
}

TEST(Spline, CreateCloneCopy) {
    // The count is 1 once the pointer holds the object, so dropping the pointer frees it.
    ks::IntrusivePtr<Spline> created(Spline::create(SplineMode::CATMULL_ROM, THREE));
    EXPECT_EQ(created->getRefCount(), 1);
    EXPECT_EQ(created->getMode(), SplineMode::CATMULL_ROM);

    ks::IntrusivePtr<Spline> cloned(Spline::clone(*created));
    EXPECT_NE(cloned.get(), created.get());
    EXPECT_EQ(cloned->getKnots(), THREE);
    // Editing the clone must leave the source alone: the knots are copied, not shared.
    cloned->setKnot(0, Vec3(5, 5, 5));
    EXPECT_EQ(created->getKnot(0), THREE[0]);

    Spline target;
    // copy replaces the target's mode and knots and returns the target pointer. The source is the
    // edited clone, hence knot 0 is (5,5,5).
    EXPECT_EQ(Spline::copy(&target, *cloned), &target);
    EXPECT_EQ(target.getMode(), SplineMode::CATMULL_ROM);
    EXPECT_EQ(target.getKnot(0), Vec3(5, 5, 5));
}

} // namespace

} // namespace spline_test
