/*
 * Turns doubles into text and back with to_chars and from_chars, which pay no heed to the locale.
 * Reading runs through one chain: _num and _money call read_number, which hands strings to
 * parse_number_text, so one set of rules decides what counts as a number. Writing has two float
 * forms, the round-trip one of float_text and the six-digit one of short_number.
 */
#include "core/numbers.h"

#include "core/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vm {

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // to_chars in fixed form rounds the exact binary value correctly, ties to even.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                           decimals);
  // The largest double has 309 digits before the point, so cents always fit in the buffer; when a
  // big `decimals` overflows it, the value comes back unrounded.
  if (res.ec != std::errc()) return value;
  double out = 0.0;
  std::from_chars(buf.data(), res.ptr, out);
  return out;
}

std::string float_text(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest digits in scientific form: "d.ddde+XX".
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                           std::chars_format::scientific);
  std::string sci(buf.data(), res.ptr);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  // Reads the signed exponent after the "e": "1.5e+03" gives 3.
  int exp = std::atoi(sci.c_str() + epos + 1);
  bool neg = false;
  if (!mant.empty() && mant[0] == '-') {
    neg = true;
    mant.erase(0, 1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // 0.00123 has digits "123" and exponent -3, so two zeros go in front.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // 1500.0 has digits "15" and int_len 4, so it is padded to "1500.0"; 12.5 has "125" and 2, so it
  // is split into "12.5".
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, int_len);
    out += '.';
    out += digits.substr(int_len);
  }
  return out;
}

std::string short_number(double value) {
  if (!std::isfinite(value)) return "0";
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general,
                           6);
  std::string s(buf.data(), res.ptr);
  // Negative zero would otherwise keep its sign.
  if (s == "-0") s = "0";
  return s;
}

std::string number_text(const Json& value) {
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return float_text(value.get<double>());
  return "";
}

std::optional<double> parse_number_text(std::string_view text) {
  std::string_view t = trim_view(text);
  // from_chars does not accept a leading "+".
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double out = 0.0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), out);
  // The whole text must be used up: "12,5" stops at the comma and is refused.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  if (!std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<double> read_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (value.is_string()) return parse_number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

double _num(const Json& value, double fallback) {
  auto d = read_number(value);
  return d ? *d : fallback;
}

Json _money(const Json& value) {
  auto d = read_number(value);
  if (!d) return nullptr;
  return round_money(*d);
}

}  // namespace vm
