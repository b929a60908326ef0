/*
 * Pins the exact bytes of the HP-GL program built from polylines in inches. Each polyline becomes
 * a pen-up move to its first point, one PD listing all its points, and a pen-up at its last point,
 * between a fixed opening and SP0. The tests compare whole strings, so any change in rounding,
 * spacing or order shows up.
 */
#include "cutter_core/hpgl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

TEST(Hpgl, HalfInchSquareIsExactly80Bytes) {
  const Polylines square{{{0.5, 0.5}, {1.0, 0.5}, {1.0, 1.0}, {0.5, 1.0}, {0.5, 0.5}}};
  const std::string out = hpgl_from_segments(square);
  EXPECT_EQ(out, "IN;SP1;PU;PU508,508;PD508,508,1016,508,1016,1016,508,1016,508,508;PU508,508;SP0;");
  EXPECT_EQ(out.size(), 80u);
}

// With no polylines the opening and closing commands are still written.
TEST(Hpgl, EmptyListIsTheBareFrame) { EXPECT_EQ(hpgl_from_segments({}), "IN;SP1;PU;SP0;"); }

struct UnitsCase {
  double inches;
  std::string text;
  friend void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.text; }
};

class HpglUnitsTest : public testing::TestWithParam<UnitsCase> {};

TEST_P(HpglUnitsTest, RoundsHalfToEven) {
  const UnitsCase& c = GetParam();
  // Dividing by 1016 and multiplying back could miss the tie by a rounding error, and the case
  // would then prove nothing about ties.
  ASSERT_EQ(std::fmod(c.inches * 1016, 0.5) == 0, true) << "precondition: exact product";
  const std::string out = hpgl_from_segments({{{c.inches, 0}, {0, 1}}});
  EXPECT_EQ(out, "IN;SP1;PU;PU" + c.text + ",0;PD" + c.text + ",0,0,1016;PU0,1016;SP0;");
}

// 2.5 goes down to 2 and 3.5 up to 4, which neither half-up nor truncation would produce.
INSTANTIATE_TEST_SUITE_P(Ties, HpglUnitsTest,
                         testing::Values(UnitsCase{0.5 / 1016, "0"}, UnitsCase{1.5 / 1016, "2"},
                                         UnitsCase{2.5 / 1016, "2"}, UnitsCase{3.5 / 1016, "4"},
                                         UnitsCase{-0.5 / 1016, "0"},  // never "-0"
                                         UnitsCase{-2.5 / 1016, "-2"},
                                         UnitsCase{-1.5 / 1016, "-2"},
                                         UnitsCase{1001.5 / 1016, "1002"},
                                         UnitsCase{1000.5 / 1016, "1000"}));

TEST(Hpgl, SmallNegativeIsWrittenWithItsSign) {
  // -0.001 in is -1.016 units and rounds to -1; 0.0001 in is 0.1016 and rounds to 0.
  EXPECT_EQ(hpgl_from_segments({{{-0.001, 0}, {0, 0.0001}}}),
            "IN;SP1;PU;PU-1,0;PD-1,0,0,0;PU0,0;SP0;");
}

TEST(Hpgl, CleaningAndSkipping) {
  const Polylines segs{
      {{1, 1}},                                 // one point: skipped
      {{2, 2}, {2 + 5e-10, 2}, {2, 2 - 9e-10}},  // all within 1e-9 of the first: skipped
      {{0, 0}, {1, 0}, {1, 0}, {1 + 1e-10, 0}, {1, 1}},  // repeated middle point dropped
      {{3, 3}, {4, 3}},
  };
  // A polyline left with fewer than two distinct points writes nothing, not even a pen-up move.
  EXPECT_EQ(hpgl_from_segments(segs),
            "IN;SP1;PU;"
            "PU0,0;PD0,0,1016,0,1016,1016;PU1016,1016;"
            "PU3048,3048;PD3048,3048,4064,3048;PU4064,3048;"
            "SP0;");
}

// The second polyline ends at (2,1), where the first begins, so cutting it first would save
// travel; the output still keeps the given order and writes x before y.
TEST(Hpgl, NoAxisSwapMirrorOrReordering) {
  // The second polyline is cut first as given, even though it starts where the first ends.
  EXPECT_EQ(hpgl_from_segments({{{2, 1}, {0, 3}}, {{5, 7}, {2, 1}}}),
            "IN;SP1;PU;PU2032,1016;PD2032,1016,0,3048;PU0,3048;"
            "PU5080,7112;PD5080,7112,2032,1016;PU2032,1016;SP0;");
}

TEST(Hpgl, UnreachableCoordinatesAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e7 in and -1.1e6 in are finite but exceed the limit, at about 1.016e10 and -1.118e9 units.
  for (const Polyline& bad : {Polyline{{0, 0}, {inf, 0}}, Polyline{{nan, 0}, {1, 1}},
                              Polyline{{0, 0}, {1, nan}}, Polyline{{0, 0}, {1e7, 0}},
                              Polyline{{0, -1.1e6}, {0, 0}}}) {
    // The good polyline ahead of the bad one shows that one bad point refuses the whole program.
    EXPECT_THROW(hpgl_from_segments({{{0, 0}, {1, 1}}, bad}), CutterError);
  }
  // The largest reachable coordinate: 2^30 − 1 units.
  const double edge = PLOTTER_MAX_UNITS / PLOTTER_UNITS_PER_INCH;
  EXPECT_EQ(hpgl_from_segments({{{0, 0}, {edge, -edge}}}),
            "IN;SP1;PU;PU0,0;PD0,0,1073741823,-1073741823;PU1073741823,-1073741823;SP0;");
}

}  // namespace
}  // namespace vm::cutter
