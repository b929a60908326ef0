/*
 * Checks the arithmetic that turns a roll's weight into feet of film left, against numbers that
 * can be worked out by hand. Film kind sets the default thickness and density, these give grams
 * per foot, and that rate gives the estimate. A known full-roll weight and length replace the rate
 * with a simple proportion. The parameterized suite at the end feeds in bad input and expects a
 * CutterError with the exact message.
 */
#include "cutter_core/film_weight.h"

#include <gtest/gtest.h>

#include <string>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

// Matching ignores case and finds a keyword inside a longer name such as "PPF Gloss". Unrecognized
// or empty text gets the tint values.
TEST(FilmWeight, KindDecidesThicknessAndDensity) {
  for (const char* ppf : {"ppf", "PPF Gloss", "paint protection", "TPU"}) {
    EXPECT_EQ(default_film_mil(ppf), 8.0) << ppf;
    EXPECT_EQ(film_density(ppf), 1.12) << ppf;
  }
  for (const char* tint : {"tint", "carbon", "", "ceramic"}) {
    EXPECT_EQ(default_film_mil(tint), 2.0) << tint;
    EXPECT_EQ(film_density(tint), 1.38) << tint;
  }
}

TEST(FilmWeight, GramsPerFoot) {
  // One foot of film is 60 x 12 x 0.002 = 1.44 cubic inches, or 23.597 cubic centimetres; times
  // 1.38 that is 32.564 g.
  EXPECT_NEAR(grams_per_foot(60.0, 2.0, "tint"), 32.564, 0.0005);
  EXPECT_NEAR(grams_per_foot(60.0, 8.0, "ppf"), 105.716, 0.0005);
  // A missing, zero or negative dimension yields 0.0 here instead of an exception.
  EXPECT_EQ(grams_per_foot(std::nullopt, 2.0, "tint"), 0.0);
  EXPECT_EQ(grams_per_foot(60.0, std::nullopt, "tint"), 0.0);
  EXPECT_EQ(grams_per_foot(60.0, 0.0, "tint"), 0.0);
  EXPECT_EQ(grams_per_foot(-60.0, 2.0, "tint"), 0.0);
}

TEST(FilmWeight, EstimateFromWidthAndThickness) {
  const WeighResult r =
      remaining_ft_from_grams(3756.4, 500.0, 60.0, 100.0, std::nullopt, std::nullopt, "tint");
  // 3256.4 g of film at 32.5644 g per foot is 99.999 ft, which becomes 100.0 at two decimals.
  EXPECT_EQ(r.remaining_ft, 100.0);
  EXPECT_EQ(r.film_g, 3256.4);
  EXPECT_EQ(r.grams, 3756.4);
  EXPECT_EQ(r.core_weight_g, 500.0);
  EXPECT_EQ(r.mil, 2.0);
  EXPECT_EQ(r.method, "width_mil");
  EXPECT_EQ(r.note, "Estimated from 60.0\" \xC3\x97 2 mil.");
  EXPECT_EQ(r.grams_per_ft, 32.564);

  const WeighResult ppf =
      remaining_ft_from_grams(1000.0, 0.0, 60.5, std::nullopt, std::nullopt, std::nullopt, "ppf");
  EXPECT_EQ(ppf.mil, 8.0);
  EXPECT_EQ(ppf.note, "Estimated from 60.5\" \xC3\x97 8 mil.");
  const WeighResult thin =
      remaining_ft_from_grams(1000.0, 0.0, 60.0, std::nullopt, std::nullopt, 2.5, "tint");
  EXPECT_EQ(thin.note, "Estimated from 60.0\" \xC3\x97 2.5 mil.");
}

TEST(FilmWeight, CalibratedFromFullWeight) {
  const WeighResult r =
      remaining_ft_from_grams(2500.0, 500.0, 60.0, 100.0, 8500.0, std::nullopt, "tint");
  // (2500 - 500) / (8500 - 500) x 100 ft = 25 ft. The width path would give about 61 ft, so this
  // also proves that the full weight takes precedence.
  EXPECT_EQ(r.remaining_ft, 25.0);
  EXPECT_EQ(r.method, "calibrated");
  EXPECT_EQ(r.note, "Calibrated from full-roll weight.");
  EXPECT_EQ(r.grams_per_ft, 32.564);
  // Without a width the calibrated method still works; grams per foot is then 0.0.
  EXPECT_EQ(remaining_ft_from_grams(2500, 500, std::nullopt, 100, 8500, std::nullopt, "")
                .grams_per_ft,
            0.0);
}

TEST(FilmWeight, RoundsHalfToEven) {
  // 0.125 ft left rounds to 0.12, and a weight of 0.25 g to 0.2.
  const WeighResult r = remaining_ft_from_grams(0.25, 0.0, 60.0, 8.0, 16.0, std::nullopt, "");
  // 0.25 / 16 x 8 is 0.125. Both ties are exact in binary, so only the rounding mode decides;
  // rounding half up would give 0.13 and 0.3.
  EXPECT_EQ(r.remaining_ft, 0.12);
  EXPECT_EQ(r.grams, 0.2);
}

TEST(FilmWeight, WeightBelowTheCoreLeavesNothing) {
  EXPECT_EQ(remaining_ft_from_grams(400, 500, 60, 100, std::nullopt, std::nullopt, "")
                .remaining_ft,
            0.0);
}

struct WeighFault {
  double grams;
  std::optional<double> core, width, length, full, mil;
  std::string message;
  friend void PrintTo(const WeighFault& c, std::ostream* os) { *os << c.message; }
};

class FilmWeightFaultTest : public testing::TestWithParam<WeighFault> {};

TEST_P(FilmWeightFaultTest, FailsWithTheMessage) {
  const WeighFault& c = GetParam();
  try {
    remaining_ft_from_grams(c.grams, c.core, c.width, c.length, c.full, c.mil, "tint");
    // Reached only when nothing was thrown. An exception of another type is not caught below, so
    // gtest reports it as a failure too.
    FAIL() << "no failure";
  } catch (const CutterError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// NaN compares false with everything, so a plain "less than zero" test would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row has one bad input. A full weight equal to the core would leave no film to divide by,
// and an explicit thickness of 0.0 is refused, not replaced by the tint default.
INSTANTIATE_TEST_SUITE_P(
    Faults, FilmWeightFaultTest,
    testing::Values(
        WeighFault{-1, 0, 60, 100, {}, {}, "Weight must be zero or more grams."},
        WeighFault{kNaN, 0, 60, 100, {}, {}, "Weight must be zero or more grams."},
        WeighFault{10, -1, 60, 100, {}, {}, "Core weight must be zero or more grams."},
        WeighFault{10, 500, 60, 100, 500, {}, "Full-roll weight must be greater than the empty core."},
        WeighFault{10, 500, 60, {}, 8500, {},
                   "Original roll length (ft) is required for full-weight calibration."},
        WeighFault{10, 500, 60, 0, 8500, {},
                   "Original roll length (ft) is required for full-weight calibration."},
        WeighFault{10, 500, {}, 100, {}, {}, "Width and mil are required to estimate remaining feet."},
        WeighFault{10, 500, 60, 100, {}, 0.0,
                   "Width and mil are required to estimate remaining feet."}));

}  // namespace
}  // namespace vm::cutter
