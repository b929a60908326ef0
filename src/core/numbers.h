// Number reading, rounding and text, independent of the process locale.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vm {

// Rounds to `decimals` places, ties to even, on the exact binary value: 0.125 -> 0.12,
// 2.675 (stored just below) -> 2.67, 0.375 -> 0.38. Non-finite values are returned as they are.
double round_half_even(double value, int decimals);

// Shortest round-trip text of a double with a ".0" on whole values; exponent form below 1e-4
// and from 1e16 ("1e-05", "1e+16", "1.5e+16"). The caller keeps non-finite values out.
std::string float_text(double value);

// Six significant digits, no trailing zeros, no ".0" (12.5 -> "12.5", 40.0 -> "40",
// 1234567.0 -> "1.23457e+06").
std::string short_number(double value);

// A number as text the way the store writes it: integers without a point, floats by float_text.
std::string number_text(const Json& value);

// Reads text as a decimal number (surrounding blanks allowed, leading "+" allowed);
// nullopt for anything else, and for non-finite results ("nan", "inf", 1e999).
std::optional<double> parse_number_text(std::string_view text);

// Reads a JSON value as a number: numbers as they are, booleans as 1/0, text by
// parse_number_text; nullopt for null, objects, arrays and anything unreadable or non-finite.
std::optional<double> read_number(const Json& value);

// `fallback` when the value is null or empty text or not readable as a finite number.
double _num(const Json& value, double fallback = 0.0);

// Null when the value is null, empty text or unreadable; else the number rounded to cents.
Json _money(const Json& value);

// Rounds to cents (half-even, as round_half_even).
inline double round_money(double value) { return round_half_even(value, 2); }

// The one rule for a size that film is cut from (a roll's width or length, a nest width): a
// finite number above 0.
inline bool positive_size(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0.0; }

}  // namespace vm
