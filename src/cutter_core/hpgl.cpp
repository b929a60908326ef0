#include "cutter_core/hpgl.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "cutter_core/errors.h"
#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

// One coordinate in plotter units: inches × 1016, rounded half to even on the product's exact
// value. Checked before any conversion, so a non-finite or unreachable value never becomes an
// integer. Below 2^52 std::round is exact, and a tie is recognised exactly.
void append_units(std::string& out, double inches) {
  const double u = inches * PLOTTER_UNITS_PER_INCH;
  if (!std::isfinite(u) || std::fabs(u) >= PLOTTER_MAX_UNITS + 0.5) {
    throw CutterError("Cut geometry has a coordinate the plotter cannot reach.");
  }
  double r = std::round(u);  // halves away from zero
  if (std::fabs(r - u) == 0.5 && std::fmod(r, 2.0) != 0.0) r -= std::copysign(1.0, u);
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(r));
  out.append(buf.data(), res.ptr);
}

void append_point(std::string& out, const Point& p) {
  append_units(out, p.x);
  out += ',';
  append_units(out, p.y);
}

}  // namespace

std::string hpgl_from_segments(const Polylines& segs) {
  std::string out = "IN;SP1;PU;";
  std::size_t points = 0;
  for (const Polyline& line : segs) points += line.size();
  out.reserve(16 + points * 12);  // a point is at most "-1073741823,-1073741823," but most are short
  for (const Polyline& line : segs) {
    const std::optional<Polyline> cleaned = clean_stroke(line);
    if (!cleaned) continue;
    const Polyline& kept = *cleaned;
    out += "PU";
    append_point(out, kept.front());
    out += ";PD";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) out += ',';
      append_point(out, kept[i]);
    }
    out += ";PU";
    append_point(out, kept.back());
    out += ';';
  }
  out += "SP0;";
  return out;
}

}  // namespace vm::cutter
