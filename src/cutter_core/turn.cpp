// Scaling, turning and shifting of whole pieces (used by nesting and by kit loading).

#include <cmath>
#include <numbers>

#include "cutter_core/nest.h"

namespace vm::cutter {

Polylines transform_segments(const Polylines& segs, double pct, double ox, double oy,
                             double rotation_deg) {
  const double s = pct / 100.0;
  Polylines out;
  out.reserve(segs.size());
  for (const Polyline& line : segs) {
    Polyline scaled;
    scaled.reserve(line.size());
    for (const Point& p : line) scaled.push_back({p.x * s, p.y * s});
    out.push_back(std::move(scaled));
  }
  if (std::fabs(rotation_deg) > 1e-9) {
    const Bounds b = bounds(out);
    const double cx = (b.min_x + b.max_x) / 2.0;
    const double cy = (b.min_y + b.max_y) / 2.0;
    // Quarter turns too go through cos/sin, so a turned piece carries their rounding.
    const double a = rotation_deg * (std::numbers::pi / 180.0);
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    for (Polyline& line : out) {
      for (Point& p : line) {
        const double x = p.x - cx;
        const double y = p.y - cy;
        p = Point{x * ca - y * sa + cx, x * sa + y * ca + cy};
      }
    }
  }
  const Bounds b = bounds(out);
  for (Polyline& line : out) {
    for (Point& p : line) p = Point{p.x - b.min_x + ox, p.y - b.min_y + oy};
  }
  return out;
}

Polylines rotate_piece(const Polylines& segs, double deg) {
  return transform_segments(segs, 100.0, 0.0, 0.0, deg);
}

}  // namespace vm::cutter
