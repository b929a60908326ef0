/*
 * Recognises decimal numbers in text, converts them to doubles, and turns SVG lengths into inches.
 * One matcher defines the number syntax and returns how many characters belong to the number; the
 * converter is then given that slice, so scanning, whole-text parsing and length parsing agree on
 * what a number is. Absent or malformed text gives an empty optional, while a list scan skips
 * whatever does not match. The functions share no state and can be called in any order.
 */
#include "cutter_core/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace vm::cutter {
namespace {

// Plain range checks do not depend on the locale and stay well defined for negative char values,
// unlike the <cctype> functions.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A position at or past the end yields 0, so callers may probe beyond a sign or point without a
// bounds check.
std::size_t digits_from(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < s.size() && is_digit(s[pos + n])) ++n;
  return n;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a decimal text whose value did not fit a double was too large (else too small):
// its order of magnitude is the position of the first non-zero digit plus the exponent.
bool overflows(std::string_view num) {
  long long order = 0;
  bool seen_point = false;
  bool seen_nonzero = false;
  long long exponent = 0;
  std::size_t i = 0;
  for (; i < num.size(); ++i) {
    const char c = num[i];
    if (c == '.') {
      seen_point = true;
    } else if (is_digit(c)) {
      if (!seen_nonzero && c != '0') {
        seen_nonzero = true;
      }
      // Integer digits from the first non-zero one on add a place, and zeros between the point and
      // the first non-zero digit take one away: 12.5e400 gives 2 + 400, 0.001e-400 gives -2 - 400.
      if (seen_nonzero && !seen_point) ++order;
      if (!seen_nonzero && seen_point) --order;
    } else if (c == 'e' || c == 'E') {
      break;
    }
  }
  if (i < num.size()) {
    ++i;
    bool negative = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) negative = num[i++] == '-';
    // Stopping once the exponent reaches a billion keeps a very long digit run from overflowing
    // the integer; the sign of the sum is settled long before that.
    for (; i < num.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (num[i] - '0');
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

}  // namespace

// Returns the length of the number starting exactly at pos, sign included, or 0 if there is none.
// A lone sign or point does not match.
std::size_t match_number(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_digits = digits_from(s, i);
  std::size_t end;
  if (i + int_digits < s.size() && s[i + int_digits] == '.' &&
      digits_from(s, i + int_digits + 1) > 0) {
    // \d*\.\d+
    end = i + int_digits + 1 + digits_from(s, i + int_digits + 1);
  } else if (int_digits > 0) {
    // \d+\.?
    end = i + int_digits;
    if (end < s.size() && s[end] == '.') ++end;
  } else {
    return 0;
  }
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t j = end + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t exp_digits = digits_from(s, j);
    // The exponent counts only if it has digits, so "2em" matches just "2" and leaves "em" to be
    // read as a unit.
    if (exp_digits > 0) end = j + exp_digits;
  }
  return end - pos;
}

double number_value(std::string_view num) {
  std::string_view body = num;
  // std::from_chars accepts a leading minus but not a plus.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves the value untouched when out of range, so the result is picked here: 1e400
  // becomes infinity and -1e-400 becomes negative zero.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = !body.empty() && body.front() == '-';
    if (overflows(body)) {
      value = std::numeric_limits<double>::infinity();
    } else {
      value = 0.0;
    }
    return negative ? -value : value;
  }
  (void)ptr;
  return value;
}

// Numbers need no separator, since matching resumes right after the previous one: "1-2" gives 1
// and -2, "1.2.3" gives 1.2 and 0.3.
std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = match_number(text, pos);
    if (n == 0) {
      ++pos;
      continue;
    }
    out.push_back(number_value(text.substr(pos, n)));
    pos += n;
  }
  return out;
}

std::optional<double> plain_number(std::string_view text) {
  const std::string_view t = trim_blanks(text);
  if (t.empty()) return std::nullopt;
  const std::size_t n = match_number(t, 0);
  // The match must cover the whole trimmed text, so "12px" and "1 2" are refused.
  if (n == 0 || n != t.size()) return std::nullopt;
  return number_value(t);
}

namespace {

struct Length {
  double value;
  std::string unit;  // lower-cased
};

// NUM, blanks, then a unit of letters or "%", blanks around.
std::optional<Length> split_length(std::string_view text) {
  const std::string_view t = trim_blanks(text);
  const std::size_t n = match_number(t, 0);
  if (n == 0) return std::nullopt;
  std::size_t i = n;
  while (i < t.size() && is_blank(t[i])) ++i;
  std::string unit;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (is_letter(c)) {
      unit.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (c == '%') {
      unit.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return Length{number_value(t.substr(0, n)), std::move(unit)};
}

}  // namespace

std::optional<double> svg_length_to_inches(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::optional<Length> len = split_length(*value);
  if (!len) return std::nullopt;
  // 96 units to the inch holds for a bare number, for "px" and for any unit not matched below:
  // "192" gives 2 inches.
  double per_unit = 1.0 / 96.0;
  // A percentage has no absolute size without a reference length.
  if (len->unit.find('%') != std::string::npos) return std::nullopt;
  if (len->unit == "in") {
    per_unit = 1.0;
  } else if (len->unit == "mm") {
    per_unit = 1.0 / 25.4;
  } else if (len->unit == "cm") {
    per_unit = 1.0 / 2.54;
  } else if (len->unit == "pt") {
    per_unit = 1.0 / 72.0;
  } else if (len->unit == "pc") {
    per_unit = 1.0 / 6.0;
  }
  const double inches = len->value * per_unit;
  // An oversized number arrives here as infinity and is refused.
  if (!std::isfinite(inches)) return std::nullopt;
  return inches;
}

// A number without a unit gives an empty string, distinct from the empty optional for absent or
// malformed text. "%" is returned as a unit here, although the conversion to inches refuses it.
std::optional<std::string> svg_length_unit(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::optional<Length> len = split_length(*value);
  if (!len) return std::nullopt;
  return std::move(len->unit);
}

}  // namespace vm::cutter
