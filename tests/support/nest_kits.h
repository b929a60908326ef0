// Kits for the nesting tests and benchmarks: the sample kits of resources/kits (every piece of a
// kit, read at its file's own scale) and generated kits of window-like pieces (a sill drawn with
// many vertices along the bottom, curved tops, convex and notched shapes, a few without a sill).
// Everything is in inches, y downward as read from SVG.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "cutter_core/nest.h"
#include "cutter_core/svg_reader.h"

namespace vm::testing {

inline const std::vector<std::string>& sample_kit_ids() {
  static const std::vector<std::string> ids{"sample-coupe-2019", "sample-pickup-2021",
                                            "sample-sedan-2020", "sample-suv-2022"};
  return ids;
}

/// Every piece of a sample kit, in file-name order, named by its file.
inline cutter::NestPieces sample_kit(const std::filesystem::path& source_root,
                                     const std::string& kit_id) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(source_root / "resources" / "kits" /
                                                           kit_id)) {
    if (e.path().extension() == ".svg") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  cutter::NestPieces pieces;
  for (const auto& f : files) {
    pieces.push_back({f.stem().string(), cutter::parse_svg(f).segments});
  }
  return pieces;
}

/// Piece counts of the generated kits.
inline const std::vector<int>& generated_kit_sizes() {
  static const std::vector<int> sizes{5, 10, 20, 30, 40};
  return sizes;
}

namespace kit_shapes {

using cutter::Point;
using cutter::Polyline;

// A fixed sequence (splitmix64), the same on every platform.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  double uniform(double lo, double hi) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return lo + (hi - lo) * static_cast<double>(z >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t state_;
};

// A straight run from a to b drawn every 0.25 in (a sill), a excluded.
inline void run(Polyline& out, Point a, Point b) {
  const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / 0.25)));
  for (int i = 1; i <= n; ++i) out.push_back({a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n});
}

// A cubic Bézier from the last point in 32 steps.
inline void cubic(Polyline& out, Point c1, Point c2, Point end) {
  const Point p0 = out.back();
  for (int i = 1; i <= 32; ++i) {
    const double t = i / 32.0;
    const double u = 1.0 - t;
    out.push_back({u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x,
                   u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y});
  }
}

// An arc about c of radius r from angle a0 to a1 (radians) in `steps` steps, start excluded.
inline void arc(Polyline& out, Point c, double r, double a0, double a1, int steps) {
  for (int i = 1; i <= steps; ++i) {
    const double a = a0 + (a1 - a0) * i / steps;
    out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
}

// The outline ending exactly on its first point.
inline Polyline closed(Polyline line) {
  if (std::hypot(line.back().x - line.front().x, line.back().y - line.front().y) > 1e-9) {
    line.push_back(line.front());
  } else {
    line.back() = line.front();
  }
  return line;
}

// A door window: sill along the bottom, a slanted front, a round top and back.
inline Polyline rollup(double w, double h) {
  Polyline p{{0.12 * w, h}};
  run(p, p.back(), {0.8 * w, h});
  cubic(p, {0.95 * w, h}, {w, 0.75 * h}, {w, 0.5 * h});
  cubic(p, {w, 0.1 * h}, {0.75 * w, 0}, {0.5 * w, 0});
  cubic(p, {0.25 * w, 0}, {0.02 * w, 0.3 * h}, {0, 0.5 * h});
  p.push_back({0.12 * w, h});
  return p;
}

// A windshield or back glass: a trapezoid on its sill with rounded upper corners.
inline Polyline glass(double w, double h) {
  const double inset = 0.08 * w;
  const double r = 0.12 * h;
  Polyline p{{0, h}};
  run(p, p.back(), {w, h});
  p.push_back({w - inset, r});
  cubic(p, {w - inset, 0}, {w - inset - r, 0}, {w - inset - 2 * r, 0});
  cubic(p, {0.6 * w, -0.02 * h}, {0.4 * w, -0.02 * h}, {inset + 2 * r, 0});
  cubic(p, {inset + r, 0}, {inset, 0}, {inset, r});
  p.push_back({0, h});
  return p;
}

// A quarter glass: a box on its sill with one round upper corner.
inline Polyline quarter(double w, double h) {
  const double r = 0.6 * std::min(w, h);
  Polyline p{{0, h}};
  run(p, p.back(), {w, h});
  p.push_back({w, r});
  arc(p, {w - r, r}, r, 0.0, -std::numbers::pi / 2, 24);
  p.push_back({0, 0});
  p.push_back({0, h});
  return p;
}

// A panel with a notch taken out of one upper corner (not convex).
inline Polyline notched(double w, double h) {
  Polyline p{{0, h}};
  run(p, p.back(), {w, h});
  p.push_back({w, 0.45 * h});
  p.push_back({0.55 * w, 0.45 * h});
  p.push_back({0.55 * w, 0});
  p.push_back({0, 0});
  p.push_back({0, h});
  return p;
}

// A panel with a round bite out of its top edge (not convex).
inline Polyline bitten(double w, double h) {
  const double r = 0.3 * std::min(w, 1.6 * h);
  Polyline p{{0, h}};
  run(p, p.back(), {w, h});
  p.push_back({w, 0});
  p.push_back({0.5 * w + r, 0});
  arc(p, {0.5 * w, 0}, r, 0.0, std::numbers::pi, 32);
  p.push_back({0, 0});
  p.push_back({0, h});
  return p;
}

// A mirror patch: an ellipse, no straight edge.
inline Polyline oval(double w, double h) {
  Polyline p{{w, h / 2}};
  for (int i = 1; i <= 96; ++i) {
    const double a = 2 * std::numbers::pi * i / 96;
    p.push_back({w / 2 + w / 2 * std::cos(a), h / 2 + h / 2 * std::sin(a)});
  }
  return p;
}

// A windshield banner: a long strip on its sill with a shallow round top.
inline Polyline banner(double w, double h) {
  Polyline p{{0, h}};
  run(p, p.back(), {w, h});
  p.push_back({w, 0.3 * h});
  cubic(p, {0.7 * w, -0.1 * h}, {0.3 * w, -0.1 * h}, {0, 0.3 * h});
  p.push_back({0, h});
  return p;
}

}  // namespace kit_shapes

/// A generated kit of `count` pieces; the same count and seed always give the same kit.
inline cutter::NestPieces generated_kit(int count, std::uint64_t seed = 27) {
  using namespace kit_shapes;
  Draw draw(seed * 1000003ULL + static_cast<std::uint64_t>(count));
  cutter::NestPieces pieces;
  for (int i = 0; i < count; ++i) {
    const double pick = draw.uniform(0.0, 10.0);
    Polyline shape;
    std::string kind;
    if (pick < 3.0) {
      shape = rollup(draw.uniform(24, 40), draw.uniform(14, 22));
      kind = "ROLLUP";
    } else if (pick < 4.2) {
      shape = glass(draw.uniform(30, 60), draw.uniform(14, 33));
      kind = "GLASS";
    } else if (pick < 6.0) {
      shape = quarter(draw.uniform(8, 17), draw.uniform(7, 12));
      kind = "QUARTER";
    } else if (pick < 7.0) {
      shape = notched(draw.uniform(15, 35), draw.uniform(12, 25));
      kind = "PANEL";
    } else if (pick < 8.0) {
      shape = bitten(draw.uniform(12, 30), draw.uniform(8, 18));
      kind = "BITTEN PANEL";
    } else if (pick < 9.2) {
      shape = oval(draw.uniform(6, 20), draw.uniform(5, 14));
      kind = "OVAL";
    } else {
      shape = banner(draw.uniform(40, 58), draw.uniform(4, 7));
      kind = "BANNER";
    }
    pieces.push_back({"G" + std::to_string(i + 1) + " " + kind, {closed(std::move(shape))}});
  }
  return pieces;
}

}  // namespace vm::testing
