// libFuzzer target: the tight nest. Pieces, a roll width and a margin are built from the input
// (polygons and strokes of a few points, now and then a point that is not finite or far away).
// The nest must not crash, must place every piece once by a quarter turn, must never be longer
// than the standard nest (and be it when not shorter), and a tight nest must keep its outlines
// inside the margins and 0.125 in apart (checked here with plain segment distances).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "cutter_core/errors.h"
#include "cutter_core/nest.h"

using namespace vm::cutter;

namespace {

[[noreturn]] void fail() { std::abort(); }

double coordinate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return in.ConsumeFloatingPoint<double>();  // anything, NaN and infinities included
    case 1:
      return in.ConsumeIntegralInRange<int>(0, 4) * 0.125;  // exact fits
    default:
      return in.ConsumeFloatingPointInRange<double>(-5.0, 45.0);
  }
}

double point_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

double cross(Point a, Point b, Point c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Distance between two pieces' strokes (0 when two segments cross); containment is not looked
// at here, the unit tests do that on real kits.
double distance(const Polylines& a, const Polylines& b) {
  double best = std::numeric_limits<double>::infinity();
  for (const Polyline& la : a) {
    for (std::size_t i = 0; i < la.size(); ++i) {
      const Point p = la[i];
      const Point q = la[std::min(i + 1, la.size() - 1)];
      for (const Polyline& lb : b) {
        for (std::size_t j = 0; j < lb.size(); ++j) {
          const Point r = lb[j];
          const Point s = lb[std::min(j + 1, lb.size() - 1)];
          const double c1 = cross(r, s, p);
          const double c2 = cross(r, s, q);
          const double c3 = cross(p, q, r);
          const double c4 = cross(p, q, s);
          if (((c1 > 0 && c2 < 0) || (c1 < 0 && c2 > 0)) &&
              ((c3 > 0 && c4 < 0) || (c3 < 0 && c4 > 0))) {
            return 0.0;
          }
          best = std::min({best, point_segment(p, r, s), point_segment(q, r, s),
                           point_segment(r, p, q), point_segment(s, p, q)});
        }
      }
    }
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const double roll_width = in.ConsumeFloatingPointInRange<double>(0.0, 80.0);
  const double margin = in.ConsumeBool() ? 0.5 : in.ConsumeFloatingPointInRange<double>(0.0, 3.0);
  NestPieces pieces;
  const int count = in.ConsumeIntegralInRange<int>(0, 7);
  for (int i = 0; i < count; ++i) {
    NestPiece piece{"p" + std::to_string(i), {}};
    const int lines = in.ConsumeIntegralInRange<int>(1, 2);
    for (int l = 0; l < lines; ++l) {
      Polyline line;
      const int points = in.ConsumeIntegralInRange<int>(1, 10);
      for (int k = 0; k < points; ++k) line.push_back({coordinate(in), coordinate(in)});
      if (in.ConsumeBool()) line.push_back(line.front());
      piece.segments.push_back(std::move(line));
    }
    pieces.push_back(std::move(piece));
  }

  NestResult tight;
  NestResult standard;
  try {
    standard = nest_aabb(pieces, roll_width, margin);
  } catch (const CutterError&) {
    try {
      nest_tight(pieces, roll_width, margin);
    } catch (const CutterError&) {
      return 0;  // refused alike
    }
    fail();
  }
  tight = nest_tight(pieces, roll_width, margin);

  if (tight.placed.size() != pieces.size()) fail();
  const bool same = tight.used == standard.used ||
                    (std::isnan(tight.used) && std::isnan(standard.used));
  if (!(tight.standard_used == standard.used ||
        (std::isnan(tight.standard_used) && std::isnan(standard.used)))) {
    fail();
  }
  if (tight.mode == NestMode::standard) {
    if (!same) fail();
    return 0;
  }
  if (!(tight.used < standard.used)) fail();
  for (const PlacedPiece& p : tight.placed) {
    if (p.rotation % 90 != 0 || p.rotation < 0 || p.rotation >= 360) fail();
    for (const Polyline& line : p.segments) {
      for (const Point& q : line) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) fail();
      }
    }
  }
  const double usable = roll_width - 2.0 * margin;
  for (std::size_t i = 0; i < tight.placed.size(); ++i) {
    const PlacedPiece& a = tight.placed[i];
    const Bounds ba = bounds(a.segments);
    if (ba.min_x < margin - 1e-9 || ba.max_x > tight.used - margin + 1e-6) fail();
    if (a.h <= usable + 1e-9 && (ba.min_y < margin - 1e-9 || ba.max_y > roll_width - margin + 1e-6)) {
      fail();
    }
    for (std::size_t j = i + 1; j < tight.placed.size(); ++j) {
      if (distance(a.segments, tight.placed[j].segments) < NEST_PIECE_GAP) fail();
    }
  }
  return 0;
}
