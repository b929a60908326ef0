#pragma once
// Number and length syntax of pattern files. A number (NUM) is
//   [-+]?(\d*\.\d+|\d+\.?)([eE][-+]?\d+)?
// with ASCII digits only. Reading never depends on the locale. A number too large for a double
// reads as an infinity of its sign and one too small as zero; callers that need finite values
// check for them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::cutter {

/// Length of the NUM match that starts exactly at text[pos], or 0 when none starts there.
std::size_t match_number(std::string_view text, std::size_t pos);

/// Value of a text that is exactly one NUM match (as given by match_number).
double number_value(std::string_view num);

/// Every NUM match of the text, left to right; everything between matches only separates.
std::vector<double> numbers(std::string_view text);

/// The text, apart from surrounding ASCII blanks, is exactly one NUM number: its value.
/// Anything else (empty, units, percentages, "inf", two numbers) gives nullopt.
std::optional<double> plain_number(std::string_view text);

/// An SVG length in inches: one NUM number, optional blanks, then a unit of letters
/// (in, mm, cm, pt, pc, px; none or any other letters count as px, 1/96 in). A percentage, any
/// other form, a missing value and a value that is not finite in inches give nullopt.
std::optional<double> svg_length_to_inches(std::optional<std::string_view> value);

/// The unit of an SVG length as written, lower-cased: "" for a bare number, "%" for a percentage;
/// nullopt when the value is missing or not a number with an optional unit.
std::optional<std::string> svg_length_unit(std::optional<std::string_view> value);

}  // namespace vm::cutter
