// Nests and measures shared by the tests of the cut program's steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cutter_core/cut_options.h"
#include "cutter_core/geometry.h"
#include "cutter_core/nest.h"
#include "cutter_core/svg_reader.h"

namespace vm::cutter::testing_fixtures {

inline Polyline rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The small job of the golden programs, nested on a 4-in roll with the default margin: a
// 3 × 1.5 plate with a 1 × 0.5 hole (outline drawn first), a triangle and a 1-in tab. The plate
// takes the near edge and the triangle the far edge of the first slice; the tab opens a second.
inline NestResult small_job() {
  NestPieces pieces{
      {"plate", {rect(0, 0, 3, 1.5), rect(1, 0.5, 2, 1)}},
      {"triangle", {{{0, 1}, {2, 1}, {1, 0}, {0, 1}}}},
      {"tab", {rect(0, 0, 1, 1)}},
  };
  return nest_aabb(pieces, 4.0, 0.5);
}

// Three real pattern files nested on a roll: one slice on a 24-in roll, two on a 12-in roll.
inline NestResult fixture_nest(double roll_width = 24.0) {
  const std::string dir = VM_TEST_DATA "/svg/";
  NestPieces pieces;
  for (const char* name : {"door_glass_mm", "quarter_glass", "dropped_elements"}) {
    pieces.push_back({name, parse_svg(dir + name + ".svg").segments});
  }
  return nest_aabb(pieces, roll_width, 0.5);
}

// One golden cut program of the small job per control, and one with every control on; the
// bytes are in tests/data/cut/<name>.plt.
struct GoldenJob {
  std::string name;
  CutOptions options;
  friend void PrintTo(const GoldenJob& j, std::ostream* os) { *os << j.name; }
};

inline std::vector<GoldenJob> golden_jobs() {
  CutOptions speed_force, overcut, blade, box, lines, order;
  speed_force.velocity_cm_s = 30;
  speed_force.force_g = 120;
  overcut.overcut_in = 0.05;
  blade.blade_offset_in = 0.015;
  box.weed_box = true;
  lines.weed_lines = true;
  order.optimize_order = true;
  const CutOptions all{0.015, 0.05, 30, 120, true, true, true};
  return {{"default", {}},           {"speed_force", speed_force},
          {"overcut", overcut},      {"blade_offset", blade},
          {"weed_box", box},         {"weed_lines", lines},
          {"optimize_order", order}, {"all", all}};
}

inline std::vector<Polylines> piece_lists(const NestResult& nest) {
  std::vector<Polylines> out;
  for (const PlacedPiece& p : nest.placed) out.push_back(p.segments);
  return out;
}

inline Polylines flat(const std::vector<Polylines>& pieces) {
  Polylines out;
  for (const Polylines& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Distance from p to the nearest point of any of the lines.
inline double distance_to(Point p, const Polylines& lines) {
  double best = std::numeric_limits<double>::infinity();
  for (const Polyline& l : lines) {
    for (std::size_t i = 1; i < l.size(); ++i) {
      best = std::min(best, distance_to_segment(p, l[i - 1], l[i]));
    }
    if (l.size() == 1) best = std::min(best, dist(p, l[0]));
  }
  return best;
}

// Points along the polyline no farther apart than `step`, inches.
inline std::vector<Point> sample(const Polyline& l, double step) {
  std::vector<Point> out;
  for (std::size_t i = 1; i < l.size(); ++i) {
    const int n = std::max(1, static_cast<int>(std::ceil(dist(l[i - 1], l[i]) / step)));
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / n;
      out.push_back(
          {l[i - 1].x + t * (l[i].x - l[i - 1].x), l[i - 1].y + t * (l[i].y - l[i - 1].y)});
    }
  }
  if (!l.empty()) out.push_back(l.back());
  return out;
}

// A drag knife whose tip trails its axis by `offset`: the tip is pulled along the line towards
// the axis as the axis moves in small steps, and keeps its place relative to the axis while the
// knife is up. Returns the tip's track for each cut, starting with the blade along +X.
inline Polylines simulate_drag_knife(const Polylines& axis_cuts, double offset) {
  Polylines tracks;
  Point blade{1.0, 0.0};
  for (const Polyline& cut : axis_cuts) {
    Point tip{cut.front().x - offset * blade.x, cut.front().y - offset * blade.y};
    Polyline track{tip};
    for (const Point& a : sample(cut, offset / 200.0)) {
      const double d = dist(a, tip);
      if (d > 0) {
        blade = {(a.x - tip.x) / d, (a.y - tip.y) / d};
        tip = {a.x - offset * blade.x, a.y - offset * blade.y};
      }
      track.push_back(tip);
    }
    tracks.push_back(track);
  }
  return tracks;
}

}  // namespace vm::cutter::testing_fixtures
