/*
 * Checks the knife path adjustments at three levels. add_overcut and compensate_blade_offset run
 * first on strokes small enough for their output points to be known exactly, and the blade
 * direction, passed by reference, is checked after the call as well. Then knife_path runs on whole
 * nests and the result is measured by its distance to the outline. Finally its cuts go through a
 * simulated drag knife, so what is judged is the track of the tip and not the path of the axis.
 */
#include "cutter_core/blade_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cut_fixtures.h"
#include "cutter_core/cut_program.h"
#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

using namespace testing_fixtures;

struct OvercutCase {
  std::string what;
  Polyline stroke;
  double length;
  Polyline want;
  friend void PrintTo(const OvercutCase& c, std::ostream* os) { *os << c.what; }
};

class OvercutTest : public testing::TestWithParam<OvercutCase> {};

TEST_P(OvercutTest, CutsOnAlongTheStart) {
  const OvercutCase& c = GetParam();
  const Polyline got = add_overcut(c.stroke, c.length);
  ASSERT_EQ(got.size(), c.want.size());
  // Indexing both lists by i needs equal sizes, which is why the size check above is an ASSERT
  // that ends the test.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, c.want[i].x, 1e-12) << i;
    EXPECT_NEAR(got[i].y, c.want[i].y, 1e-12) << i;
  }
}

// The expected points follow the start of the ring for the overcut length. Past the first corner,
// 0.1 in uses up the 0.06 in first edge and goes 0.04 in up the second, ending at (0.06, 0.04).
// The 0.02 in square has a perimeter of 0.08 in, so the overcut stops after one extra lap. Where
// the ends lie 5e-7 in apart, the cut heads from its real end to the second point, so y shrinks to
// 5e-7 × 0.95 at x = 0.05.
INSTANTIATE_TEST_SUITE_P(
    Cases, OvercutTest,
    testing::Values(
        OvercutCase{
            "square", rect(0, 0, 1, 1), 0.05, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.05, 0}}},
        OvercutCase{"past the first corner",
                    {{0, 0}, {0.06, 0}, {0.06, 1}, {0, 0}},
                    0.1,
                    {{0, 0}, {0.06, 0}, {0.06, 1}, {0, 0}, {0.06, 0}, {0.06, 0.04}}},
        OvercutCase{"ring shorter than the overcut: one lap",
                    rect(0, 0, 0.02, 0.02),
                    0.1,
                    {{0, 0},
                     {0.02, 0},
                     {0.02, 0.02},
                     {0, 0.02},
                     {0, 0},
                     {0.02, 0},
                     {0.02, 0.02},
                     {0, 0.02},
                     {0, 0}}},
        OvercutCase{"ends within 1e-6 in, no closing point",
                    {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 5e-7}},
                    0.05,
                    {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 5e-7}, {0.05, 5e-7 * (1 - 0.05)}}},
        OvercutCase{"open stroke", {{0, 0}, {1, 0}, {1, 1}}, 0.05, {{0, 0}, {1, 0}, {1, 1}}},
        OvercutCase{"slit out and back is no outline",
                    {{0, 0}, {1, 0}, {0, 0}},
                    0.05,
                    {{0, 0}, {1, 0}, {0, 0}}},
        OvercutCase{"off", rect(0, 0, 1, 1), 0.0, rect(0, 0, 1, 1)}));

TEST(BladeOffset, StraightRunIsShiftedAlongItself) {
  Point blade{1, 0};
  // The blade already points along the stroke, so no swing is added and the three points move 0.02
  // in ahead in x.
  const Polyline got = compensate_blade_offset({{0, 0}, {1, 0}, {2, 0}}, 0.02, blade);
  EXPECT_EQ(got, (Polyline{{0.02, 0}, {1.02, 0}, {2.02, 0}}));
  EXPECT_EQ(blade, (Point{1, 0}));
}

TEST(BladeOffset, SwingsAboutTheTipOntoEachNewDirection) {
  Point blade{1, 0};
  const double d = 0.02;
  const Polyline got = compensate_blade_offset({{0, 0}, {0, 1}, {-1, 1}}, d, blade);
  // Down with the tip on the start, a quarter swing about it, the run, a quarter swing about
  // the corner, the run.
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got.front(), (Point{d, 0}));
  EXPECT_EQ(got.back(), (Point{-1 - d, 1}));
  std::size_t i = 1;
  // The first swing runs from (d, 0) to (0, d), so y stays below d until the swing's last point,
  // where the loop stops with i on it.
  for (; got[i].y < d; ++i) EXPECT_NEAR(dist(got[i], {0, 0}), d, 1e-12) << i;
  EXPECT_NEAR(got[i].x, 0, 1e-15);
  EXPECT_NEAR(got[i].y, d, 1e-15);
  EXPECT_EQ(got[i + 1], (Point{0, 1 + d}));
  // The second swing takes up the points after (0, 1 + d), except the last, which ends the final
  // run and was checked above.
  for (i += 2; i + 1 < got.size(); ++i) EXPECT_NEAR(dist(got[i], {0, 1}), d, 1e-12) << i;
  EXPECT_EQ(blade, (Point{-1, 0}));
  // Chords stay within the arc tolerance: every chord's middle is that close to the circle.
  for (std::size_t k = 2; k < 4; ++k) {
    // The gap between the radius d and the distance from the centre to a chord's middle is how far
    // that chord cuts inside the arc.
    const Point mid{(got[k - 1].x + got[k].x) / 2, (got[k - 1].y + got[k].y) / 2};
    EXPECT_LE(d - dist(mid, {0, 0}), BLADE_ARC_TOLERANCE_IN);
  }
}

TEST(BladeOffset, OffZeroLeavesTheStrokeAndTheBlade) {
  Point blade{0, 1};
  const Polyline s{{0, 0}, {1, 0}};
  // A zero offset must not turn the blade either: it keeps (0, 1) although the stroke runs along
  // (1, 0).
  EXPECT_EQ(compensate_blade_offset(s, 0.0, blade), s);
  EXPECT_EQ(blade, (Point{0, 1}));
}

TEST(BladeOffset, CompensatedPathStaysWithinTheOffsetOfTheOutline) {
  const std::vector<Polylines> pieces = piece_lists(fixture_nest());
  const Polylines outline = flat(pieces);
  // The last offset, 0.05 in, is the largest that the options accept.
  for (const double d : {0.010, 0.015, 0.05}) {
    CutOptions o;
    o.blade_offset_in = d;
    double farthest = 0.0;
    for (const Polyline& cut : knife_path(pieces, o).cuts()) {
      for (const Point& p : sample(cut, 0.01))
        farthest = std::max(farthest, distance_to(p, outline));
    }
    // The axis leads the tip by d on runs and circles a corner at radius d, so it can't be farther
    // than d from the outline; 1e-9 allows for rounding.
    EXPECT_LE(farthest, d + 1e-9) << d;
    EXPECT_GE(farthest, 0.999 * d) << d;  // the path is really shifted
  }
}

// Farthest the tip strays from the outline, and farthest it stays from any corner.
struct TipFit {
  double stray = 0.0;
  double corner_miss = 0.0;
};

// The two measures look in opposite directions. A track that cuts a corner short may stay close to
// the outline, yet that corner's nearest track point is then far away. Distances are taken from
// track points, not from the segments between them, so the tracks must be dense: the simulation
// samples at offset / 200, which is 0.000075 in for an offset of 0.015 in.
TipFit tip_fit(const Polylines& tracks, const Polylines& outline) {
  TipFit fit;
  for (const Polyline& t : tracks) {
    for (const Point& p : t) fit.stray = std::max(fit.stray, distance_to(p, outline));
  }
  for (const Polyline& l : outline) {
    for (const Point& corner : l) {
      double nearest = 1e9;
      for (const Polyline& t : tracks) {
        for (const Point& p : t) nearest = std::min(nearest, dist(p, corner));
      }
      fit.corner_miss = std::max(fit.corner_miss, nearest);
    }
  }
  return fit;
}

TEST(BladeOffset, ADragKnifeFollowingThePathCutsSharpCorners) {
  const std::vector<Polylines> pieces = piece_lists(small_job());
  const Polylines outline = flat(pieces);
  const double d = 0.015;
  CutOptions on;
  on.blade_offset_in = d;
  const TipFit compensated =
      tip_fit(simulate_drag_knife(knife_path(pieces, on).cuts(), d), outline);
  EXPECT_LE(compensated.stray, 0.0005);
  EXPECT_LE(compensated.corner_miss, 0.0005);
  // The same knife on the plain path rounds the corners off, starts off the line and stops
  // short of each stroke's end by the whole offset.
  const TipFit plain = tip_fit(simulate_drag_knife(knife_path(pieces, {}).cuts(), d), outline);
  // 0.3 × 0.015 is 0.0045 in, nine times the limit for the compensated path, so the simulation is
  // shown to tell the two paths apart.
  EXPECT_GE(plain.corner_miss, 0.3 * d);
  EXPECT_GE(plain.stray, 0.3 * d);
}

}  // namespace
}  // namespace vm::cutter
