/*
 * Reads HP-GL text into polylines in inches and writes polylines as SVG text. read_hpgl scans for
 * two-letter commands, collects the numbers behind each and passes them to run_command, which
 * drives one Pen. The Pen carries position, mode and the stroke in progress from command to
 * command, in plotter units; the change to inches comes after the last stroke is closed.
 */
#include "cutter_core/hpgl_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "cutter_core/decimal.h"
#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/svg_reader.h"

namespace vm::cutter {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of a number [-+]?(\d*\.\d+|\d+\.?) starting exactly at text[pos], or 0.
std::size_t number_at(std::string_view text, std::size_t pos) {
  // At the start of "-12.5,3" the length is 5, for "7." it is 2, and a lone sign or point gives 0.
  // Exponents are not part of a number.
  std::size_t i = pos;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const std::size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const bool int_digits = i > int_start;
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j > i + 1) return j - pos;           // \d*\.\d+
    return int_digits ? i + 1 - pos : 0;     // \d+\.
  }
  return int_digits ? i - pos : 0;
}

// The value of a number matched by number_at; magnitudes past a double read as infinite.
double number_value(std::string_view num) {
  const bool negative = !num.empty() && num.front() == '-';
  // std::from_chars does not accept a leading plus, so the sign is taken off and applied at the
  // end.
  if (!num.empty() && (num.front() == '-' || num.front() == '+')) num.remove_prefix(1);
  double v = 0.0;
  const auto res = std::from_chars(num.data(), num.data() + num.size(), v,
                                   std::chars_format::fixed);
  if (res.ec == std::errc::result_out_of_range) v = HUGE_VAL;
  return negative ? -v : v;
}

// The plotter state that outlasts a single command. The points of a stroke collect in drawing
// until finish moves them to done.
struct Pen {
  Point at;  // plotter units
  bool down = false;
  bool relative = false;
  Polyline drawing;  // plotter units; empty when nothing is being drawn
  Polylines done;
  std::size_t points = 0;

  void finish() {
    // A pen lowered and raised without moving leaves one point, which is no cut and is dropped.
    if (drawing.size() >= 2) done.push_back(std::move(drawing));
    drawing.clear();
  }
  void move(double x, double y) {
    if (relative) {
      x += at.x;
      y += at.y;
    }
    // Written as negated comparisons so that NaN fails as well as infinity, and tested before the
    // position changes.
    if (!(std::fabs(x) <= PLOTTER_MAX_UNITS) || !(std::fabs(y) <= PLOTTER_MAX_UNITS)) {
      throw CutterError("The PLT has a coordinate beyond the plotter's range.");
    }
    if (down && drawing.empty()) append(at);
    at = Point{x, y};
    if (down) append(at);
  }
  // A point equal to the last one adds no cut (the encoder repeats the start after PU).
  void append(Point p) {
    if (!drawing.empty() && drawing.back() == p) return;
    // Counts over the whole text, not per stroke, so many short strokes reach the limit too.
    if (++points > SVG_MAX_POINTS) throw TooLargeError();
    drawing.push_back(p);
  }
};

void run_command(Pen& pen, char a, char b, const std::vector<double>& nums) {
  // A last number without a partner is ignored: "PD10,20,30" moves only to 10,20.
  const std::size_t pairs = nums.size() / 2;
  auto each_pair = [&](auto&& fn) {
    for (std::size_t i = 0; i < pairs; ++i) fn(nums[2 * i], nums[2 * i + 1]);
  };
  if (a == 'P' && b == 'U') {
    // The stroke is closed and the pen raised before the moves, so the travel is not drawn.
    pen.finish();
    pen.down = false;
    each_pair([&](double x, double y) { pen.move(x, y); });
  } else if (a == 'P' && b == 'D') {
    pen.down = true;
    // A PD while the pen is already down continues the same stroke, so "PD0,0;PD10,0;" gives one
    // polyline.
    if (pen.drawing.empty()) pen.append(pen.at);
    each_pair([&](double x, double y) { pen.move(x, y); });
  } else if (a == 'P' && (b == 'A' || b == 'R')) {
    // Changes how coordinates are read, not whether the pen is down: pairs given here draw if it
    // is. The mode also holds for later PU and PD.
    pen.relative = b == 'R';
    each_pair([&](double x, double y) { pen.move(x, y); });
  } else if (a == 'I' && b == 'N') {
    pen.finish();
    pen.down = false;
    pen.relative = false;
  }
}

void append_fixed4(std::string& out, double v) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                 std::chars_format::fixed, 4);
  out.append(buf.data(), res.ptr);
}

}  // namespace

Polylines read_hpgl(std::string_view text) {
  Pen pen;
  std::vector<double> nums;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_letter(text[i])) {
      ++i;
      continue;
    }
    const char a = upper(text[i]);
    const char b = i + 1 < text.size() && is_letter(text[i + 1]) ? upper(text[i + 1]) : '\0';
    i += b ? 2 : 1;
    // Without this skip, letters inside a label would run as commands, such as the PD in "UPDATE".
    // A label with no end mark takes in the rest of the text.
    if (a == 'L' && b == 'B') {  // label text runs to end-of-text; it draws nothing we cut
      while (i < text.size() && text[i] != '\x03') ++i;
      continue;
    }
    nums.clear();
    // A letter ends the numbers just as a semicolon does, so "PU10,20PD30,40" reads as two
    // commands.
    while (i < text.size() && text[i] != ';' && !is_letter(text[i])) {
      const std::size_t n = number_at(text, i);
      if (n == 0) {
        ++i;
        continue;
      }
      nums.push_back(number_value(text.substr(i, n)));
      i += n;
    }
    // A single letter has no second one in b; its numbers are read past but nothing runs.
    if (b) run_command(pen, a, b, nums);
  }
  // Keeps the last stroke when the text ends with the pen still down.
  pen.finish();
  for (Polyline& line : pen.done) {
    for (Point& p : line) p = Point{p.x / PLOTTER_UNITS_PER_INCH, p.y / PLOTTER_UNITS_PER_INCH};
  }
  // The move is needed because returning a member of a local object would otherwise copy it.
  return std::move(pen.done);
}

std::string polylines_svg_text(const Polylines& lines) {
  Bounds b = bounds(lines);
  // The 0.1 in floor gives a straight horizontal or vertical line a drawing area with some height
  // or width.
  const double w = std::fmax(b.width(), 0.1);
  const double h = std::fmax(b.height(), 0.1);
  const std::string ws = detail::float_repr(w);
  const std::string hs = detail::float_repr(h);
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + ws + "in\" height=\"" + hs +
         "in\" viewBox=\"0 0 " + ws + " " + hs + "\">\n";
  out += "<g fill=\"none\" stroke=\"#000\" stroke-width=\"0.02\">\n";
  for (const Polyline& line : lines) {
    out += "<polyline points=\"";
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (k) out += ' ';
      // Shifted by the minima to fit a view box that starts at 0 0. Four decimals are finer than
      // one plotter unit, 1/1016 in.
      append_fixed4(out, line[k].x - b.min_x);
      out += ',';
      append_fixed4(out, line[k].y - b.min_y);
    }
    out += "\"/>\n";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace vm::cutter
