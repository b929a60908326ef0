#pragma once
// Decimal text and rounding of doubles, independent of the locale. Internal to the engine.

#include <string>

namespace vm::cutter::detail {

/// x rounded to `decimals` places, half to even on the exact binary value (0.125 → 0.12,
/// 2.675 → 2.67). Non-finite values are returned unchanged.
double round_half_even(double x, int decimals);

/// Shortest round-trip text with at least one decimal place ("60.0", "0.1"); exponent form
/// below 1e-4 and from 1e16 ("1e-05", "1e+16").
std::string float_repr(double x);

/// Six significant digits, no trailing zeros ("2", "2.5", "1e-05").
std::string short_general(double x);

}  // namespace vm::cutter::detail
