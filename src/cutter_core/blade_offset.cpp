#include "cutter_core/blade_offset.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

Point unit(Point from, Point to) {
  const double len = dist(from, to);
  return {(to.x - from.x) / len, (to.y - from.y) / len};
}

Point along(Point p, Point dir, double d) { return {p.x + d * dir.x, p.y + d * dir.y}; }

// Swings the axis about the tip at `tip` from direction `from` to direction `to` (unit vectors),
// the shorter way round (a full reversal turns counter-clockwise), in chords no farther than
// BLADE_ARC_TOLERANCE_IN from the arc and no shorter than BLADE_ARC_MIN_CHORD_IN. Appends the
// points after the arc's start; the last one is tip + d·to exactly. An arc shorter than
// BLADE_ARC_MIN_CHORD_IN (the gentle turns of a flattened curve) appends nothing: the next run
// then starts from the old direction, which strays from the stroke by less than that length
// and stays within d of it.
void append_arc(Polyline& out, Point tip, Point from, Point to, double d) {
  const double cross = from.x * to.y - from.y * to.x;
  const double dot = from.x * to.x + from.y * to.y;
  const double turn = std::atan2(cross, dot);  // (-π, π]
  const double arc = d * std::fabs(turn);
  if (!(arc >= BLADE_ARC_MIN_CHORD_IN)) return;
  const double ratio = std::max(-1.0, 1.0 - BLADE_ARC_TOLERANCE_IN / d);
  const double max_step = std::min(2.0 * std::acos(ratio), std::numbers::pi / 4.0);
  const double by_tolerance = std::ceil(std::fabs(turn) / max_step);
  const double by_length = std::floor(arc / BLADE_ARC_MIN_CHORD_IN);
  const int steps = static_cast<int>(std::max(1.0, std::min(by_tolerance, by_length)));
  const double start = std::atan2(from.y, from.x);
  for (int k = 1; k < steps; ++k) {
    const double a = start + turn * k / steps;
    out.push_back({tip.x + d * std::cos(a), tip.y + d * std::sin(a)});
  }
  out.push_back(along(tip, to, d));
}

}  // namespace

Polyline add_overcut(const Polyline& stroke, double length_in) {
  if (!(length_in > 0.0) || !is_closed(stroke)) return stroke;
  Polyline out = stroke;
  double left = length_in;
  Point at = stroke.back();
  // The ring's corners after the start: stroke[1] .. stroke[n-2], then the start again.
  for (std::size_t i = 1; i < stroke.size() && left > 0.0; ++i) {
    const Point next = i + 1 < stroke.size() ? stroke[i] : stroke.front();
    const double len = dist(at, next);
    if (len >= left) {
      out.push_back({at.x + (next.x - at.x) * left / len, at.y + (next.y - at.y) * left / len});
      break;
    }
    out.push_back(next);
    left -= len;
    at = next;
  }
  return out;
}

Polyline compensate_blade_offset(const Polyline& given, double offset_in, Point& blade) {
  if (!(offset_in > 0.0)) return given;
  // Every segment needs a direction: points the encoder would merge are merged first.
  const std::optional<Polyline> cleaned = clean_stroke(given);
  if (!cleaned) return given;
  const Polyline& stroke = *cleaned;
  const double d = offset_in;
  Polyline out;
  out.reserve(stroke.size() * 3);
  Point dir = unit(stroke[0], stroke[1]);
  out.push_back(along(stroke[0], blade, d));
  append_arc(out, stroke[0], blade, dir, d);
  for (std::size_t i = 1; i < stroke.size(); ++i) {
    out.push_back(along(stroke[i], dir, d));
    if (i + 1 < stroke.size()) {
      const Point next = unit(stroke[i], stroke[i + 1]);
      append_arc(out, stroke[i], dir, next, d);
      dir = next;
    }
  }
  blade = dir;
  // Runs without a turn give the same point twice; the encoder keeps only one.
  return clean_stroke(out).value_or(out);
}

}  // namespace vm::cutter
