/*
 * Checks that parse_transform reduces an SVG transform list to one Matrix, and that apply and
 * compose agree on the order, with the right-most function reaching the point first. Unknown or
 * incomplete functions change nothing, and the rest of the list still counts.
 */
#include "cutter_core/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vm::cutter {
namespace {

struct TransformCase {
  std::string text;
  Point in;
  Point out;
  friend void PrintTo(const TransformCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class TransformTest : public testing::TestWithParam<TransformCase> {};

TEST_P(TransformTest, MapsThePoint) {
  const TransformCase& c = GetParam();
  const Point p = apply(parse_transform(c.text), c.in);
  // The tolerance is needed for rotations, where the cosine of 90 degrees does not come out as
  // exactly 0.
  EXPECT_NEAR(p.x, c.out.x, 1e-12) << c.text;
  EXPECT_NEAR(p.y, c.out.y, 1e-12) << c.text;
}

// For rotate(90 10 10), the point (10, 0) is (0, -10) from the centre, turns to (10, 0) and lands
// at (20, 10).
INSTANTIATE_TEST_SUITE_P(
    Functions, TransformTest,
    testing::Values(
        TransformCase{"", {3, 4}, {3, 4}},
        TransformCase{"translate(10,0) scale(2)", {1, 0}, {12, 0}},  // right-most first
        TransformCase{"scale(2) translate(10,0)", {1, 0}, {22, 0}},
        TransformCase{"translate(5)", {1, 1}, {6, 1}},
        TransformCase{"TRANSLATE (1 2)", {0, 0}, {1, 2}},
        TransformCase{"scale(3)", {1, 2}, {3, 6}}, TransformCase{"scale(2,-1)", {1, 2}, {2, -2}},
        TransformCase{"scale()", {1, 2}, {1, 2}},
        TransformCase{"rotate(90)", {1, 0}, {0, 1}},  // y downward: +90 turns x onto y
        TransformCase{"rotate(90 10 10)", {10, 0}, {20, 10}},
        TransformCase{"rotate(90, 10)", {1, 0}, {0, 1}},  // two numbers: no centre
        TransformCase{"matrix(1 0 0 1 7 8)", {1, 1}, {8, 9}},
        TransformCase{"matrix(2,0,0,2,1)", {1, 1}, {1, 1}},  // fewer than six: ignored
        TransformCase{"skewX(30) translate(1,1)", {0, 0}, {1, 1}},
        TransformCase{"fooscale(9) translate(1)", {0, 0}, {1, 0}},
        TransformCase{"translate(1,1", {0, 0}, {0, 0}},
        TransformCase{"translate((2)) scale(2)", {1, 1}, {4, 2}}));

// Scaling first gives 2 × 1 + 10 = 12, and shifting first gives 2 × (1 + 10) = 22. Such small
// whole numbers are exact, so plain equality works.
TEST(Transform, ComposeAppliesTheRightMatrixFirst) {
  const Matrix translate{1, 0, 0, 1, 10, 0};
  const Matrix scale{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(apply(compose(translate, scale), {1, 0}), (Point{12, 0}));
  EXPECT_EQ(apply(compose(scale, translate), {1, 0}), (Point{22, 0}));
  EXPECT_EQ(compose(Matrix{}, translate), translate);
}

}  // namespace
}  // namespace vm::cutter
