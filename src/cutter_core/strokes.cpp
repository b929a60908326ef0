/*
 * Helpers that thin out, measure and test strokes, each working from its arguments alone. The ring
 * functions join the last point to the first themselves, so a repeated closing point changes
 * neither result.
 */
#include "cutter_core/strokes.h"

#include <cstddef>

namespace vm::cutter {

std::optional<Polyline> clean_stroke(const Polyline& line) {
  if (line.size() < 2) return std::nullopt;
  Polyline kept;
  kept.reserve(line.size());
  kept.push_back(line.front());
  for (std::size_t i = 1; i < line.size(); ++i) {
    // The negated <= matters: a plain > would drop a point at a NaN distance.
    if (!(dist(line[i], kept.back()) <= SAME_POINT_IN)) kept.push_back(line[i]);
  }
  if (kept.size() < 2) return std::nullopt;
  return kept;
}

bool is_closed(const Polyline& stroke) {
  return stroke.size() >= 4 && dist(stroke.front(), stroke.back()) <= CLOSED_END_IN;
}

double stroke_length(const Polyline& stroke) {
  double sum = 0.0;
  for (std::size_t i = 1; i < stroke.size(); ++i) sum += dist(stroke[i - 1], stroke[i]);
  return sum;
}

double ring_area(const Polyline& ring) {
  if (ring.size() < 3) return 0.0;
  // Relative to the first point, which keeps the products small for pieces far along the roll.
  const Point o = ring.front();
  double twice = 0.0;
  // Sums a fan of triangles from the first point: a unit square adds 1 + 1, halved to 1.
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const double ax = ring[i].x - o.x, ay = ring[i].y - o.y;
    const double bx = ring[i + 1].x - o.x, by = ring[i + 1].y - o.y;
    twice += ax * by - bx * ay;
  }
  return twice / 2.0;
}

bool ring_contains(const Polyline& ring, Point p) {
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point a = ring[i], b = ring[j];
    // The first test rules out horizontal edges, so the division never sees a zero height.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

}  // namespace vm::cutter
