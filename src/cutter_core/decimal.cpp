/*
 * Rounds doubles and writes them as text with std::to_chars and std::from_chars, which ignore the
 * locale. The two text functions answer non-finite values with a word first and send exponent
 * forms through pad_exponent for one uniform shape.
 */
#include "cutter_core/decimal.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vm::cutter::detail {

double round_half_even(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  // A double's integer part has at most 309 digits; 350 more leave room for the decimals asked.
  std::array<char, 700> buf{};
  // The rounding happens in the text: the exact binary value is formatted to the asked places and
  // read back, so no scaling by a power of ten adds an error.
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  double out = x;
  std::from_chars(buf.data(), res.ptr, out);
  return out;
}

namespace {

// Exponent written with a sign and at least two digits, as "1e-05" and "1e+16".
std::string pad_exponent(std::string text) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exp = text.substr(e + 1);
  char sign = '+';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
    sign = exp[0];
    exp.erase(0, 1);
  }
  if (exp.size() < 2) exp.insert(0, 2 - exp.size(), '0');
  return mantissa + "e" + sign + exp;
}

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 400> buf{};
  const double ax = std::fabs(x);
  // Zero is kept out of the exponent form and comes out as "0.0".
  if (ax != 0.0 && (ax < 1e-4 || ax >= 1e16)) {
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    return pad_exponent(std::string(buf.data(), res.ptr));
  }
  // Without a precision to_chars gives the shortest digits that read back as x, so 60 arrives as
  // "60" and needs the ".0" added.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  std::string text(buf.data(), res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string short_general(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general, 6);
  return pad_exponent(std::string(buf.data(), res.ptr));
}

}  // namespace vm::cutter::detail
