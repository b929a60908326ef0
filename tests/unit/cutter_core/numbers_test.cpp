/*
 * Table-driven checks of the number scanner, the single-number parser and the conversion of SVG
 * lengths to inches. Each table row pairs an input text with its expected result, and a
 * parameterized fixture hands the rows one by one to a single test body. Numeric overflow and
 * underflow in the scanner have a test of their own, because the sign of a zero needs more than an
 * equality check.
 */
#include "cutter_core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vm::cutter {
namespace {

struct NumbersCase {
  std::string text;
  std::vector<double> expected;
  // GoogleTest finds this friend by argument-dependent lookup and prints the quoted text, not the
  // raw bytes of the struct, when a case fails.
  friend void PrintTo(const NumbersCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class NumbersTest : public testing::TestWithParam<NumbersCase> {};

TEST_P(NumbersTest, FindsEveryMatchLeftToRight) {
  EXPECT_EQ(numbers(GetParam().text), GetParam().expected) << GetParam().text;
}

// Text that forms no number is skipped, not rejected: in ".e5 - +" the point has no digit beside
// it and the signs stand alone, so only 5 remains. In "1e5e5" the first number ends after its
// exponent, the second "e" is skipped and 5 follows.
INSTANTIATE_TEST_SUITE_P(
    Syntax, NumbersTest,
    testing::Values(NumbersCase{"", {}}, NumbersCase{"0 0 1000 500", {0, 0, 1000, 500}},
                    NumbersCase{"1,2;3", {1, 2, 3}}, NumbersCase{"-.5+.25", {-0.5, 0.25}},
                    NumbersCase{"1.2.3", {1.2, 0.3}},   // a second point starts a new number
                    NumbersCase{"5.", {5}}, NumbersCase{"1.e2", {100}},
                    NumbersCase{"1e", {1}},             // an exponent needs digits
                    NumbersCase{"1e+", {1}}, NumbersCase{"2E-1", {0.2}},
                    NumbersCase{"10px20", {10, 20}}, NumbersCase{".e5 - +", {5}},
                    NumbersCase{"007", {7}}, NumbersCase{"1e5e5", {1e5, 5}}));

TEST(Numbers, OutOfRangeValuesBecomeInfinityOrZero) {
  const std::vector<double> v = numbers("1e999 -1e999 1e-999 -0.000001e-400 12345678901234567890e300");
  // Stops here on a wrong count, since the lines below index up to v[4].
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 0.0);
  // -0.0 == 0.0 holds, so the equality above cannot see a lost minus sign.
  EXPECT_TRUE(std::signbit(v[3]));
  // About 1.2e19 times 1e300 is 1.2e319, beyond the largest double of about 1.8e308, though
  // neither factor overflows by itself.
  EXPECT_EQ(v[4], std::numeric_limits<double>::infinity());
}

struct PlainCase {
  std::string text;
  std::optional<double> expected;
  friend void PrintTo(const PlainCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class PlainNumberTest : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainNumberTest, AcceptsOnlyOneBareNumber) {
  EXPECT_EQ(plain_number(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Syntax, PlainNumberTest,
                         testing::Values(PlainCase{"10", 10.0}, PlainCase{" \t-2.5e1\n", -25.0},
                                         PlainCase{"+.5", 0.5}, PlainCase{"10px", std::nullopt},
                                         PlainCase{"50%", std::nullopt}, PlainCase{"", std::nullopt},
                                         PlainCase{"  ", std::nullopt},
                                         PlainCase{"1 2", std::nullopt},
                                         PlainCase{"inf", std::nullopt},
                                         PlainCase{"nan", std::nullopt},
                                         PlainCase{"0x10", std::nullopt}));

// The two expectations are independent: "100%" and "1e999in" have a unit but no length. An empty
// unit means a bare number, while nullopt means the text did not parse as a length.
struct LengthCase {
  std::optional<std::string> text;
  std::optional<double> inches;
  std::optional<std::string> unit;
  friend void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << '"' << c.text.value_or("(missing)") << '"';
  }
};

class LengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, ConvertsToInches) {
  const LengthCase& c = GetParam();
  // The view points into the test parameter's own string, which outlives both calls.
  const std::optional<std::string_view> text =
      c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
  const std::optional<double> got = svg_length_to_inches(text);
  ASSERT_EQ(got.has_value(), c.inches.has_value()) << c.text.value_or("(missing)");
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *c.inches) << *c.text;
  }
  EXPECT_EQ(svg_length_unit(text), c.unit) << c.text.value_or("(missing)");
}

// A bare number, px and em all count 96 to the inch, so " 9.6 EM " gives 9.6 / 96 = 0.1, with the
// unit trimmed and in lower case.
INSTANTIATE_TEST_SUITE_P(
    Units, LengthTest,
    testing::Values(LengthCase{"10in", 10.0, "in"}, LengthCase{"254mm", 10.0, "mm"},
                    LengthCase{"2.54cm", 1.0, "cm"}, LengthCase{"72pt", 1.0, "pt"},
                    LengthCase{"6pc", 1.0, "pc"}, LengthCase{"96px", 1.0, "px"},
                    LengthCase{"96", 1.0, ""}, LengthCase{" 9.6 EM ", 0.1, "em"},
                    LengthCase{"48 IN", 48.0, "in"}, LengthCase{"1e1in", 10.0, "in"},
                    LengthCase{"100%", std::nullopt, "%"},
                    LengthCase{"10 in x", std::nullopt, std::nullopt},
                    LengthCase{"in", std::nullopt, std::nullopt},
                    LengthCase{"", std::nullopt, std::nullopt},
                    LengthCase{"10m m", std::nullopt, std::nullopt},
                    LengthCase{"1e999in", std::nullopt, "in"},
                    LengthCase{std::nullopt, std::nullopt, std::nullopt}));

}  // namespace
}  // namespace vm::cutter
