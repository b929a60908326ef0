/*
 * Measures polylines and moves them to the origin; normalize_to_origin takes its shift from
 * bounds, so both refuse input without a single point.
 */
#include "cutter_core/geometry.h"

#include <algorithm>
#include <cmath>

#include "cutter_core/errors.h"

namespace vm::cutter {

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Bounds bounds(const Polylines& segs) {
  bool any = false;
  Bounds b;
  for (const Polyline& line : segs) {
    for (const Point& p : line) {
      if (!any) {
        // The first point seeds all four limits. Starting from the zeros of Bounds would pull the
        // origin into the box.
        b = Bounds{p.x, p.y, p.x, p.y};
        any = true;
        continue;
      }
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
  }
  if (!any) throw CutterError("No geometry.");
  return b;
}

Polylines normalize_to_origin(const Polylines& segs) {
  const Bounds b = bounds(segs);
  Polylines out;
  out.reserve(segs.size());
  for (const Polyline& line : segs) {
    Polyline moved;
    moved.reserve(line.size());
    // With minima (2, 3) the point (5, 4) becomes (3, 1). An empty polyline stays as an empty
    // entry, keeping the count.
    for (const Point& p : line) moved.push_back({p.x - b.min_x, p.y - b.min_y});
    out.push_back(std::move(moved));
  }
  return out;
}

std::vector<Point> all_points(const Polylines& segs) {
  std::size_t n = 0;
  for (const Polyline& line : segs) n += line.size();
  std::vector<Point> out;
  out.reserve(n);
  for (const Polyline& line : segs) out.insert(out.end(), line.begin(), line.end());
  return out;
}

}  // namespace vm::cutter
