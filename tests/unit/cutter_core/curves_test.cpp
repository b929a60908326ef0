#include "cutter_core/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

constexpr double R2 = std::numbers::sqrt2 / 2.0;

TEST(Curves, CubicStartsAfterP0AndEndsOnP3) {
  const auto pts = cubic({0, 0}, {0, 10}, {10, 10}, {10, 0});
  ASSERT_EQ(pts.size(), 32u);
  EXPECT_EQ(pts.back(), (Point{10, 0}));
  // t = 1/2: (p0 + 3 p1 + 3 p2 + p3) / 8
  EXPECT_NEAR(pts[15].x, 5.0, 1e-12);
  EXPECT_NEAR(pts[15].y, 7.5, 1e-12);
  EXPECT_EQ(cubic({0, 0}, {1, 1}, {2, 2}, {3, 3}, 0).size(), 0u);
}

TEST(Curves, QuadraticHas24Steps) {
  const auto pts = quadratic({0, 0}, {5, 10}, {10, 0});
  ASSERT_EQ(pts.size(), 24u);
  EXPECT_EQ(pts.back(), (Point{10, 0}));
  EXPECT_NEAR(pts[11].x, 5.0, 1e-12);  // t = 1/2: (p0 + 2 p1 + p2) / 4
  EXPECT_NEAR(pts[11].y, 5.0, 1e-12);
}

// Expected centres, step counts and midpoints worked out by hand from the geometry of each
// ellipse (not from the conversion formulas).
struct ArcCase {
  std::string name;
  Point p0;
  double rx, ry, phi;
  bool large, sweep;
  Point p1;
  std::size_t steps;
  Point mid;  // the point halfway along the sweep
  friend void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }
};

class ArcTest : public testing::TestWithParam<ArcCase> {};

TEST_P(ArcTest, MatchesTheHandWorkedArc) {
  const ArcCase& c = GetParam();
  const auto pts = arc_to_points(c.p0, c.rx, c.ry, c.phi, c.large, c.sweep, c.p1);
  ASSERT_EQ(pts.size(), c.steps) << c.name;
  EXPECT_NEAR(pts.back().x, c.p1.x, 1e-9) << c.name;
  EXPECT_NEAR(pts.back().y, c.p1.y, 1e-9) << c.name;
  const Point mid = pts[c.steps / 2 - 1];
  EXPECT_NEAR(mid.x, c.mid.x, 1e-9) << c.name;
  EXPECT_NEAR(mid.y, c.mid.y, 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ArcTest,
    testing::Values(
        // Quarter circle of radius 10 between (10,0) and (0,10): centre (0,0) or (10,10).
        ArcCase{"small_positive", {10, 0}, 10, 10, 0, false, true, {0, 10}, 12, {10 * R2, 10 * R2}},
        ArcCase{"large_positive", {10, 0}, 10, 10, 0, true, true, {0, 10}, 12,
                {10 + 10 * R2, 10 + 10 * R2}},
        ArcCase{"small_negative", {10, 0}, 10, 10, 0, false, false, {0, 10}, 12,
                {10 - 10 * R2, 10 - 10 * R2}},
        ArcCase{"large_negative", {10, 0}, 10, 10, 0, true, false, {0, 10}, 12,
                {-10 * R2, -10 * R2}},
        // Radii too small for the chord are scaled up to the half chord: a semicircle.
        ArcCase{"scaled_up", {0, 0}, 1, 1, 0, false, true, {10, 0}, 12, {5, -5}},
        ArcCase{"scaled_up_other_side", {0, 0}, 1, 1, 0, false, false, {10, 0}, 12, {5, 5}},
        ArcCase{"negative_radii", {0, 0}, -5, -5, 0, false, true, {10, 0}, 12, {5, -5}},
        // Ellipse 20 by 10 turned 90 degrees: its long axis lies along y, centre (0,20).
        ArcCase{"rotated_ellipse", {0, 0}, 20, 10, 90, false, true, {0, 40}, 12, {10, 20}},
        ArcCase{"rotation_taken_mod_360", {0, 0}, 20, 10, -270, false, true, {0, 40}, 12,
                {10, 20}},
        // Steps: |sweep| × larger radius / 5, whole part, within 12..1200.
        ArcCase{"many_steps", {1000, 0}, 1000, 1000, 0, false, true, {0, 1000}, 314,
                {1000 * R2, 1000 * R2}},
        ArcCase{"capped_steps", {0, 0}, 5000, 5000, 0, false, true, {10000, 0}, 1200,
                {5000, -5000}}),
    [](const testing::TestParamInfo<ArcCase>& info) { return info.param.name; });

TEST(Arc, EveryPointLiesOnTheRotatedEllipse) {
  // Ellipse centred at (0,20) with its 20-in semi-axis along y.
  for (const Point& p : arc_to_points({0, 0}, 20, 10, 90, false, true, {0, 40})) {
    const double u = (p.y - 20) / 20;
    const double v = p.x / 10;
    EXPECT_NEAR(u * u + v * v, 1.0, 1e-12);
  }
}

TEST(Arc, DegenerateArcs) {
  EXPECT_EQ(arc_to_points({0, 0}, 0, 5, 0, false, true, {3, 4}), (std::vector<Point>{{3, 4}}));
  EXPECT_EQ(arc_to_points({0, 0}, 5, 0, 0, false, true, {3, 4}), (std::vector<Point>{{3, 4}}));
  EXPECT_TRUE(arc_to_points({2, 2}, 5, 5, 0, false, true, {2, 2}).empty());
}

TEST(Arc, NonFiniteInputIsRefusedNotConverted) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(arc_to_points({0, 0}, inf, 5, 0, false, true, {10, 0}), CutterError);
  EXPECT_THROW(arc_to_points({0, 0}, 5, 5, 0, false, true, {inf, 0}), CutterError);
  EXPECT_THROW(arc_to_points({0, 0}, 5, 5, inf, false, true, {10, 0}), CutterError);
  EXPECT_THROW(arc_to_points({0, 0}, 1e-300, 1e-300, 0, false, true, {1e300, 0}), CutterError);
}

}  // namespace
}  // namespace vm::cutter
