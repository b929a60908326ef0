/*
 * Pins how numbers become text and how loosely typed values become numbers. The tables cover the
 * shortest float text, rounding on the stored binary value and the six-digit form. The lenient
 * readers then show which inputs count as unreadable, and the last test repeats a few results
 * under another locale.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace vm {
namespace {

TEST(FloatText, ShortestRoundTripWithPythonStyleExponents) {
  // The exponent form begins at 1e16 and below 0.0001: 9999999999999998.0 and 0.0001 are written
  // out, 1e+16 and 1e-05 are not.
  struct Case { double v; const char* text; } cases[] = {
      {0.1, "0.1"},       {40.0, "40.0"},   {1e-05, "1e-05"},     {1e16, "1e+16"},
      {1234.5, "1234.5"}, {0.0001, "0.0001"}, {123456789012345.0, "123456789012345.0"},
      {1.5e16, "1.5e+16"}, {-2.5, "-2.5"},  {0.0, "0.0"},         {-0.0, "-0.0"},
      {2.675, "2.675"},   {1e22, "1e+22"},  {1.25e-07, "1.25e-07"}, {100.0, "100.0"},
      {0.30000000000000004, "0.30000000000000004"}, {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.text;
}

TEST(RoundHalfEven, OnTheBinaryValue) {
  // 0.125 is an exact tie and goes to the even 0.12. 2.675 is stored slightly below its decimal
  // text and gives 2.67, while 12.345 is stored slightly above and gives 12.35.
  struct Case { double v; int n; double want; } cases[] = {
      {0.125, 2, 0.12},  {2.675, 2, 2.67},  {12.345, 2, 12.35}, {0.375, 2, 0.38},
      {-0.001, 2, -0.0}, {2.5, 0, 2.0},     {3.5, 0, 4.0},      {1.0005, 3, 1.0},
      {146.0, 3, 146.0}, {-2.675, 2, -2.67}, {1e300, 2, 1e300},
  };
  for (const auto& c : cases) {
    double got = round_half_even(c.v, c.n);
    EXPECT_EQ(got, c.want) << c.v << " to " << c.n;
    // -0.0 equals 0.0 in a comparison, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.v;
  }
  EXPECT_EQ(float_text(round_half_even(-0.001, 2)), "-0.0");
}

TEST(ShortNumber, SixSignificantDigits) {
  struct Case { double v; const char* text; } cases[] = {
      {36.0, "36"}, {12.5, "12.5"}, {0.1, "0.1"}, {1234567.0, "1.23457e+06"}, {-0.0, "0"},
      {2.70000001, "2.7"}};
  for (const auto& c : cases) EXPECT_EQ(short_number(c.v), c.text);
}

TEST(LenientNumbers, NumAndMoney) {
  EXPECT_EQ(_num(Json(""), 7.0), 7.0);
  EXPECT_EQ(_num(Json(), 7.0), 7.0);
  EXPECT_EQ(_num(Json("abc"), 7.0), 7.0);
  EXPECT_EQ(_num(Json(" 12.5 "), 0.0), 12.5);
  EXPECT_EQ(_num(Json("+3"), 0.0), 3.0);
  EXPECT_EQ(_num(Json(4), 0.0), 4.0);
  EXPECT_EQ(_num(Json(true), 0.0), 1.0);
  // Non-finite values count as unreadable wherever they come from.
  for (const char* t : {"nan", "NaN", "inf", "-Infinity", "1e999"})
    EXPECT_EQ(_num(Json(t), 9.0), 9.0) << t;
  EXPECT_EQ(_num(Json(std::numeric_limits<double>::infinity()), 9.0), 9.0);
  EXPECT_EQ(_num(Json::array(), 9.0), 9.0);

  // Unreadable input gives null here instead of a fallback number.
  EXPECT_TRUE(_money(Json("")).is_null());
  EXPECT_TRUE(_money(Json()).is_null());
  EXPECT_TRUE(_money(Json("x")).is_null());
  EXPECT_EQ(_money(Json("12.345")).get<double>(), 12.35);
  EXPECT_EQ(_money(Json(0.125)).get<double>(), 0.12);
  EXPECT_EQ(_money(Json(2.675)).get<double>(), 2.67);
  // An integer comes back as a float, so 5 is later written as 5.0.
  EXPECT_TRUE(_money(Json(5)).is_number_float());
}

TEST(LenientNumbers, IndependentOfTheProcessLocale) {
  // A shop computer with a comma-decimal locale must read and write the same numbers.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // If the locale is not installed, setlocale changes nothing and these checks simply run under
  // the current one.
  EXPECT_EQ(_num(Json("12.5"), 0.0), 12.5);
  EXPECT_EQ(float_text(12.5), "12.5");
  EXPECT_EQ(round_half_even(2.675, 2), 2.67);
  if (set) std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace vm
