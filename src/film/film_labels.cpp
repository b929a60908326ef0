/*
 * Builds the display text for film from roll records whose fields may hold numbers, text or
 * nothing. Brand and line are joined first and the VLT follows as a percentage, with "Window Tint"
 * standing in for an empty name. film_name cuts a numeric VLT to its whole part, while
 * roll_vlt_label keeps the fraction and supplies line_film_label.
 */
#include "film/film_labels.h"

#include "core/numbers.h"
#include "core/text.h"
#include "film/film_values.h"
#include "film/rolls.h"

#include <charconv>
#include <cmath>

namespace vm {
namespace {

std::string number_label(double v) { return number_text(_whole_or_float(v)); }

// The whole part of a finite number as digits (cut toward zero), exact for any magnitude.
std::string whole_part_text(double v) {
  double t = std::trunc(v) + 0.0;  // + 0.0 turns -0.0 into 0.0
  // The largest double has 309 digits before the point, so even with a sign it fits and the
  // conversion cannot run out of room.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when the text holds digits starting at a word boundary, optionally a point and more
// digits, then "%" ("35%", "5.5%"; not "x35%").
bool names_a_percentage(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the first digit of a run passes: in "x35%" the 3 follows a letter and the 5 follows a
    // digit, so neither starts a number.
    if (!is_digit(s[i]) || (i > 0 && is_word_char(s[i - 1]))) continue;
    size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j < s.size() && s[j] == '%') return true;
    if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
      size_t k = j + 1;
      while (k < s.size() && is_digit(s[k])) ++k;
      if (k < s.size() && s[k] == '%') return true;
    }
  }
  return false;
}

std::string brand_and_line(const Json& roll) {
  std::string out;
  for (const char* k : {"brand", "line"}) {
    std::string v = trim(as_text(roll.value(k, Json())));
    if (v.empty()) continue;
    if (!out.empty()) out += ' ';
    out += v;
  }
  return out;
}

}  // namespace

std::string size_label(double width_in, double length_ft) {
  return number_label(width_in) + "\" x " + number_label(length_ft) + " ft";
}

std::string film_name(const Json& roll) {
  if (!roll.is_object()) return "Window Tint";
  std::string out = brand_and_line(roll);
  Json vlt = roll.value("vlt_pct", Json());
  if (!_is_empty_value(vlt)) {
    auto d = read_number(vlt);
    // A VLT of 5.5 gives "5%" here, and text that is not a number is kept, so "Dark" gives
    // "Dark%".
    std::string v = d ? whole_part_text(*d) : as_text(vlt);
    if (!out.empty()) out += ' ';
    out += v + "%";
  }
  return out.empty() ? "Window Tint" : out;
}

std::string roll_vlt_label(const Json& roll) {
  if (!roll.is_object()) return "";
  Json vlt = roll.value("vlt_pct", Json());
  if (_is_empty_value(vlt)) return "";
  auto d = read_number(vlt);
  if (!d) {
    std::string text = as_text(vlt);
    std::string low = lower(trim(text));
    if (low.empty() || low == "none" || low == "null" || low == "n/a" || low == "nan") return "";
    return text.ends_with('%') ? text : text + "%";
  }
  double v = *d;
  if (std::fabs(v - std::trunc(v)) < 1e-9) return whole_part_text(v) + "%";
  return short_number(v) + "%";
}

std::string line_film_label(const StateLock& lock, std::string_view tech_label) {
  return line_film_label(tech_label, active_roll(lock));
}

std::string line_film_label(std::string_view tech_label, const Json* roll) {
  Json none;
  // With no roll this refers to a null value, which is not an object, so the VLT label below comes
  // out empty.
  const Json& the_roll = roll ? *roll : none;
  std::string label = trim(tech_label);
  if (label.empty() && the_roll.is_object()) label = brand_and_line(the_roll);
  if (label.empty()) label = "Window Tint";
  std::string vlt = roll_vlt_label(the_roll);
  // "Ceramic" on a 5% roll becomes "Ceramic 5%", but "Ceramic 35%" stays as it is. The icontains
  // test also catches labels without digits, such as one already holding "Dark%".
  if (!vlt.empty() && !icontains(label, vlt) && !names_a_percentage(label)) label += " " + vlt;
  return label;
}

}  // namespace vm
