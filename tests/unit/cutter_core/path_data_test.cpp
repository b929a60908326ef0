#include "cutter_core/path_data.h"

#include <gtest/gtest.h>

#include <string>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

struct PathCase {
  std::string d;
  Polylines expected;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.d << '"'; }
};

class PathDataTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathDataTest, GivesThePolylines) {
  EXPECT_EQ(parse_path_d(GetParam().d), GetParam().expected) << GetParam().d;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PathDataTest,
    testing::Values(
        PathCase{"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}},  // pairs after M are line-tos
        PathCase{"M0 0 L10 0 Z", {{{0, 0}, {10, 0}, {0, 0}}}},
        PathCase{"M0 0 L10 0 M20 0 L30 0", {{{0, 0}, {10, 0}}, {{20, 0}, {30, 0}}}},
        PathCase{"m1 1 2 0 0 2", {{{1, 1}, {3, 1}, {3, 3}}}},  // relative line-tos after m
        PathCase{"M1 1 h4 v4 H0 V1", {{{1, 1}, {5, 1}, {5, 5}, {0, 5}, {0, 1}}}},
        PathCase{"M0,0L10,0L0,0Z", {{{0, 0}, {10, 0}, {0, 0}}}},  // already closed: no repeat
        PathCase{"M5 5", {}},                                     // a lone point is no polyline
        PathCase{"M0 0 Z", {}},
        PathCase{"L3 4", {{{0, 0}, {3, 4}}}},  // a path may begin drawing from (0,0)
        PathCase{"M-1-2L.5.5", {{{-1, -2}, {0.5, 0.5}}}},
        // After Z a drawing command starts again at the subpath start.
        PathCase{"M0 0 L10 0 L10 10 Z L0 5", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{0, 0}, {0, 5}}}},
        // Numbers after Z without a command are skipped; the rest of the path is read.
        PathCase{"M0 0 L10 0 Z 5 5 7 L0 5", {{{0, 0}, {10, 0}, {0, 0}}, {{0, 0}, {0, 5}}}},
        PathCase{"M0 0 L10 0 z 1", {{{0, 0}, {10, 0}, {0, 0}}}},
        PathCase{"M0 0 L10 0 Z Z M1 1 L2 2", {{{0, 0}, {10, 0}, {0, 0}}, {{1, 1}, {2, 2}}}},
        // An arc with a zero radius is a straight step.
        PathCase{"M0 0 A0 5 0 0 1 3 4", {{{0, 0}, {3, 4}}}},
        // An arc ending where it starts adds nothing.
        PathCase{"M2 2 A5 5 0 0 1 2 2 L3 3", {{{2, 2}, {3, 3}}}}));

struct PathErrorCase {
  std::string d;
  std::string message;
  friend void PrintTo(const PathErrorCase& c, std::ostream* os) { *os << '"' << c.d << '"'; }
};

class PathDataErrorTest : public testing::TestWithParam<PathErrorCase> {};

TEST_P(PathDataErrorTest, FailsWithTheMessage) {
  try {
    parse_path_d(GetParam().d);
    FAIL() << "no failure for " << GetParam().d;
  } catch (const CutterError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message) << GetParam().d;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PathDataErrorTest,
    testing::Values(PathErrorCase{"10 10 L 5 5", "SVG path command missing."},
                    PathErrorCase{"M0 0 L5", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 L", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 L L 5 5", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 C1 1 2 2 3", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 L1 1 1", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 X5 5", "Unsupported SVG path command: X"},
                    PathErrorCase{"M0 0 r5 5", "Unsupported SVG path command: r"},
                    PathErrorCase{"M1e", "Malformed SVG path data."},  // 'e' is a command
                    // Flags written together are one number, so this arc lacks its last one.
                    PathErrorCase{"M0 0 A5 5 0 01 10 0", "Malformed SVG path data."},
                    PathErrorCase{"M0 0 A5 5 0 1e999 1 10 0", "Malformed SVG path data."}));

TEST(PathData, CurvesAreFlattenedFromTheCurrentPoint) {
  const Polylines c = parse_path_d("M0 0 C0 10 10 10 10 0");
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(c[0].size(), 33u);
  EXPECT_EQ(c[0].front(), (Point{0, 0}));
  EXPECT_EQ(c[0].back(), (Point{10, 0}));

  // Relative control points of c, s, q, t are all taken from the point before the command.
  EXPECT_EQ(parse_path_d("M5 5 c0 10 10 10 10 0"), parse_path_d("M5 5 C5 15 15 15 15 5"));
  EXPECT_EQ(parse_path_d("M5 5 q5 10 10 0"), parse_path_d("M5 5 Q10 15 15 5"));
  EXPECT_EQ(parse_path_d("M0 0 A5 5 0 0 1 10 0").at(0).size(), 13u);
  EXPECT_EQ(parse_path_d("M1 1 a5 5 0 0 1 10 0"), parse_path_d("M1 1 A5 5 0 0 1 11 1"));
}

TEST(PathData, SmoothCurvesReflectOnlyTheControlOfTheirOwnKind) {
  // S after C reflects control 2 about the current point.
  EXPECT_EQ(parse_path_d("M0 0 C0 10 10 10 10 0 S20 -10 20 0"),
            parse_path_d("M0 0 C0 10 10 10 10 0 C10 -10 20 -10 20 0"));
  // S after a line (or after Q) uses the current point as control 1.
  EXPECT_EQ(parse_path_d("M0 0 L10 0 S20 10 20 0"), parse_path_d("M0 0 L10 0 C10 0 20 10 20 0"));
  EXPECT_EQ(parse_path_d("M0 0 Q5 5 10 0 S20 10 20 0"),
            parse_path_d("M0 0 Q5 5 10 0 C10 0 20 10 20 0"));
  // T chains the reflected control on: T, T after Q.
  EXPECT_EQ(parse_path_d("M0 0 Q5 5 10 0 T20 0 T30 0"),
            parse_path_d("M0 0 Q5 5 10 0 Q15 -5 20 0 Q25 5 30 0"));
  EXPECT_EQ(parse_path_d("M0 0 C1 1 2 2 3 0 T6 0"), parse_path_d("M0 0 C1 1 2 2 3 0 Q3 0 6 0"));
}

TEST(PathData, ArcFlagsAreWholeNumbersCutTowardZero) {
  // 0.9 cuts to 0, so the first two arcs take the same side.
  EXPECT_EQ(parse_path_d("M0 0 A5 5 0 0.9 0.9 10 0"), parse_path_d("M0 0 A5 5 0 0 0 10 0"));
  EXPECT_EQ(parse_path_d("M0 0 A5 5 0 -3 2 10 0"), parse_path_d("M0 0 A5 5 0 1 1 10 0"));
  EXPECT_NE(parse_path_d("M0 0 A5 5 0 0 1 10 0"), parse_path_d("M0 0 A5 5 0 0 0 10 0"));
}

TEST(PathData, PointBudgetStopsRunawayWork) {
  EXPECT_THROW(parse_path_d("M0 0 C1 1 2 2 3 3 C4 4 5 5 6 6", 40), TooLargeError);
  EXPECT_EQ(parse_path_d("M0 0 C1 1 2 2 3 3", 40).at(0).size(), 33u);
}

TEST(PointsAttribute, PairsNumbersAndIgnoresAnOddOne) {
  EXPECT_EQ(parse_points("0,0 10,0 10 10 7"), (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_TRUE(parse_points("5").empty());
}

}  // namespace
}  // namespace vm::cutter
