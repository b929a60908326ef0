#pragma once
// Integer geometry of the tight nest: the region each piece keeps clear of its neighbours, as
// convex parts, and the sums of convex parts that tell where one piece may stand beside another.
// Coordinates are whole nest units (NEST_UNITS_PER_INCH to the inch), X along the roll and Y
// across it as in the rest of the engine. Pure functions; safe from any thread.

#include <cstdint>
#include <vector>

#include "cutter_core/geometry.h"

namespace vm::cutter::tight {

using Coord = std::int64_t;

struct IPoint {
  Coord x = 0;
  Coord y = 0;
  friend bool operator==(const IPoint&, const IPoint&) = default;
};

/// A convex polygon: no repeated closing point, no three consecutive points on one line, positive
/// signed area (sum of x_i·y_{i+1} − x_{i+1}·y_i > 0).
using Convex = std::vector<IPoint>;

/// Extent of a set of points, units.
struct Box {
  Coord min_x = 0;
  Coord min_y = 0;
  Coord max_x = 0;
  Coord max_y = 0;
};

/// One convex part of a footprint with its extent.
struct Part {
  Convex points;
  Box box;
};

/// The region a piece keeps clear: its outline (every closed polyline filled, every open one
/// drawn as a line, holes filled) grown by a distance, split into convex parts.
struct Footprint {
  std::vector<Part> parts;
  Box box;  ///< extent of all parts (negative minima: the growth reaches past the origin)
};

/// How a footprint is made.
struct FootprintRule {
  double grow = 0.0;           ///< units the outline is grown by (at least)
  double arc_tolerance = 0.25;  ///< units the arcs of the growth may fall inside true circles
  /// Units a convex footprint may grow further so it can be drawn with fewer points: it is
  /// grown by grow + simplify and then drawn with a subset of its points that lies within
  /// `simplify` of it (still outside the outline grown by `grow`).
  double simplify = 0.0;
  /// Units deep a concave run of a footprint may be filled so it splits into fewer parts.
  double concave_depth = 0.0;
  std::size_t max_vertices = 2000;  ///< a larger part is replaced by its convex hull
};

/// The footprint of `segs` (inches). Throws CutterError("No geometry.") when there is no point;
/// ClipperLib::clipperException when a coordinate is out of its range.
Footprint make_footprint(const Polylines& segs, const FootprintRule& rule);

/// The footprint turned by `quarter_turns` × 90 degrees the way rotate_piece turns (x, y) into
/// (−y, x) per quarter turn, then shifted as rotate_piece shifts the piece whose extents, in
/// units, are `w` along x and `h` along y before the turn.
Footprint turn_footprint(const Footprint& f, int quarter_turns, Coord w, Coord h);

/// Every point negated (the piece turned half round about the origin): the region −B of the sum
/// A ⊕ (−B) whose interior holds every offset at which B overlaps A.
Footprint negate_footprint(const Footprint& f);

/// a ⊕ b for convex polygons, in O(|a| + |b|).
Convex minkowski_sum(const Convex& a, const Convex& b);

/// minkowski_sum into `out` (reusing its storage); consecutive edges of the same direction are
/// not joined.
void minkowski_sum_into(const Convex& a, const Convex& b, Convex& out);

/// The convex hull of the points (positive orientation, no collinear points); fewer than three
/// distinct points give what remains.
Convex convex_hull(std::vector<IPoint> pts);

/// Splits a simple polygon of positive orientation into convex parts (ear clipping, then merging
/// triangles while they stay convex). Returns nothing when the polygon is not simple enough to
/// clip (the caller then takes the hull).
std::vector<Convex> convex_parts(const std::vector<IPoint>& polygon);

/// Twice the signed area, in square units.
double area2(const std::vector<IPoint>& polygon);

}  // namespace vm::cutter::tight
