/*
 * Tries one move on a copy of the chosen piece and puts it into a copy of the nest only if every
 * check passes. The new outline is built first, then tested against the margins and finally
 * against each other piece by line-to-line distance. The first failed check ends the work and
 * returns the nest as it was, with the reason in words. The input nest is never changed, so a
 * caller can keep using it after a refusal.
 */
#include "cutter_core/nest_adjust.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "cutter_core/decimal.h"
#include "cutter_core/geometry.h"

namespace vm::cutter {
namespace {

// Slack of the checks, inches: what floating-point turns and shifts may move a point.
constexpr double CHECK_TOLERANCE = 1e-6;

// One cut line with its bounding box, kept so that distant pairs can be skipped without computing
// a distance.
struct Seg {
  Point a;
  Point b;
  double x1, y1, x2, y2;  // its box
};

std::vector<Seg> segments_of(const Polylines& segs) {
  std::vector<Seg> out;
  for (const Polyline& line : segs) {
    // A lone point becomes a segment of zero length, so that it still keeps its distance from
    // other pieces.
    if (line.size() == 1)
      out.push_back({line[0], line[0], line[0].x, line[0].y, line[0].x, line[0].y});
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const Point a = line[i];
      const Point b = line[i + 1];
      out.push_back(
          {a, b, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
    }
  }
  return out;
}

// Projects p onto the line and clamps to the segment's ends. For p (5, 4) and the segment (0, 0)
// to (2, 0), t is 2.5, clamped to 1, and the distance is hypot(3, 4) = 5. A segment of zero length
// uses t = 0, its only point.
double point_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double cross(Point o, Point a, Point b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Each segment must have its ends strictly on opposite sides of the other. Mere touching is not a
// crossing here; the end-point distances in segment_distance bring that case to 0.
bool segments_cross(const Seg& s, const Seg& t) {
  const double d1 = cross(s.a, s.b, t.a);
  const double d2 = cross(s.a, s.b, t.b);
  const double d3 = cross(t.a, t.b, s.a);
  const double d4 = cross(t.a, t.b, s.b);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

double segment_distance(const Seg& s, const Seg& t) {
  if (segments_cross(s, t)) return 0.0;
  // Between segments that do not cross, the shortest distance always involves an end point, so
  // four checks are enough.
  return std::min({point_segment(s.a, t.a, t.b), point_segment(s.b, t.a, t.b),
                   point_segment(t.a, s.a, s.b), point_segment(t.b, s.a, s.b)});
}

bool closed(const Polyline& line) {
  // Four points are the least a closed shape needs: a triangle with its first point repeated.
  return line.size() >= 4 && std::fabs(line.front().x - line.back().x) < 1e-9 &&
         std::fabs(line.front().y - line.back().y) < 1e-9;
}

// Even-odd ray cast against one closed polyline.
bool inside(Point p, const Polyline& ring) {
  bool in = false;
  // j trails i by one and starts at the last point. The ring must not be empty, which closed()
  // ensures for the caller.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point a = ring[i];
    const Point b = ring[j];
    // One end must be strictly above p and the other not, so a corner level with p is not counted
    // twice. Horizontal edges fail this test first, which keeps the divisor from being zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// True when a point of `a` lies inside a closed outline of `b` (one point per polyline decides:
// without crossing lines a polyline lies wholly inside or wholly outside).
bool any_inside(const Polylines& a, const Polylines& b) {
  for (const Polyline& ring : b) {
    if (!closed(ring)) continue;
    for (const Polyline& line : a)
      if (!line.empty() && inside(line.front(), ring)) return true;
  }
  return false;
}

std::string piece_name(const PlacedPiece& p) { return p.name.empty() ? "The piece" : p.name; }

std::string inches(double v) { return detail::short_general(v); }

NestAdjustment refused(const PlacedPieces& placed, double margin, std::string why) {
  NestAdjustment r;
  r.refusal = std::move(why);
  r.placed = placed;
  r.used = nest_used_length(placed, margin);
  return r;
}

}  // namespace

double nest_used_length(const PlacedPieces& placed, double margin) {
  if (placed.empty()) return 0.0;
  double end = margin;
  for (const PlacedPiece& p : placed) {
    // Pieces without a point are passed over before their bounds are taken.
    bool any = false;
    for (const Polyline& line : p.segments) any = any || !line.empty();
    if (!any) continue;
    end = std::max(end, bounds(p.segments).max_x);
  }
  // With margin 0.5 and a largest X of 24.5 the result is 25.
  return end + margin;
}

double outline_distance(const Polylines& a, const Polylines& b, double reach) {
  // Tested first because a piece lying well inside another has no line near it, yet the two
  // overlap.
  if (any_inside(a, b) || any_inside(b, a)) return 0.0;
  const std::vector<Seg> sa = segments_of(a);
  const std::vector<Seg> sb = segments_of(b);
  // Starting at reach means that pairs farther apart cannot change the result, and each closer
  // pair found narrows the box test below.
  double best = reach;
  for (const Seg& s : sa) {
    for (const Seg& t : sb) {
      if (t.x1 > s.x2 + best || s.x1 > t.x2 + best || t.y1 > s.y2 + best || s.y1 > t.y2 + best)
        continue;
      best = std::min(best, segment_distance(s, t));
      if (best == 0.0) return 0.0;
    }
  }
  return best;
}

NestAdjustment adjust_nest(const PlacedPieces& placed, const NestMove& move, double roll_width,
                           double margin) {
  // Must come before the index is used to read the nest.
  if (move.index >= placed.size()) return refused(placed, margin, "That piece is not in the nest.");
  const PlacedPiece& old = placed[move.index];
  const std::string name = piece_name(old);
  bool any = false;
  for (const Polyline& line : old.segments) any = any || !line.empty();
  if (!any) return refused(placed, margin, name + " has no outline to move.");
  const Bounds b = bounds(old.segments);
  const double far_y = roll_width - margin;

  PlacedPiece moved = old;
  switch (move.kind) {
    case NestMoveKind::slide: {
      // Comparisons with NaN are false, so the later margin checks could not be relied on to
      // refuse such a position.
      if (!std::isfinite(move.x) || (move.y && !std::isfinite(*move.y)))
        return refused(placed, margin, "A move needs a position in inches.");
      double y = move.y ? *move.y : b.min_y;
      if (old.sill_required && std::fabs(y - b.min_y) > CHECK_TOLERANCE)
        return refused(placed, margin,
                       name + " keeps its sill on factory edge " +
                           (old.sill == Sill::factory_b ? "B" : "A") +
                           ": it can slide along the roll or move to the other edge, not across.");
      // A difference within the tolerance was accepted above; restoring the old Y keeps repeated
      // slides from drifting off the edge.
      if (old.sill_required) y = b.min_y;
      moved.segments = transform_segments(old.segments, 100.0, move.x, y, 0.0);
      // Sliding only along the roll keeps the recorded sill; a change of Y makes the piece inner.
      if (!old.sill_required && std::fabs(y - b.min_y) > CHECK_TOLERANCE) moved.sill = Sill::inner;
      break;
    }
    case NestMoveKind::other_edge: {
      if (old.sill == Sill::inner)
        return refused(placed, margin, name + " is not on a factory edge; drag it instead.");
      const bool to_b = old.sill == Sill::factory_a;
      // Puts the largest Y on the far margin: with far_y 59.5 and a height of 20, the piece starts
      // at 39.5. This relies on h matching the outline.
      const double y = to_b ? far_y - old.h : margin;
      // The half turn makes the sill face the other edge. The turned outline comes back at the
      // origin, so the old smallest X is given again.
      moved.segments = transform_segments(rotate_piece(old.segments, 180), 100.0, b.min_x, y, 0.0);
      moved.rotation = (old.rotation + 180) % 360;
      moved.sill = to_b ? Sill::factory_b : Sill::factory_a;
      break;
    }
    case NestMoveKind::quarter_turn: {
      if (old.sill_required)
        return refused(placed, margin,
                       name + " keeps its sill on a factory edge, so it cannot be turned.");
      // The centre is noted before turning, since rotate_piece shifts its result to the origin. A
      // box from (10, 5) to (14, 15) has centre (12, 10); turned it is 10 by 4 and starts at (7,
      // 8).
      const double cx = (b.min_x + b.max_x) / 2.0;
      const double cy = (b.min_y + b.max_y) / 2.0;
      Polylines turned = rotate_piece(old.segments, 90);
      const Bounds tb = bounds(turned);
      moved.segments =
          transform_segments(turned, 100.0, cx - tb.width() / 2.0, cy - tb.height() / 2.0, 0.0);
      moved.rotation = (old.rotation + 90) % 360;
      moved.w = tb.width();
      moved.h = tb.height();
      moved.sill = Sill::inner;
      break;
    }
  }

  // Measured on the finished outline, so all three kinds of move pass the same checks.
  const Bounds nb = bounds(moved.segments);
  if (nb.min_y < margin - CHECK_TOLERANCE || nb.max_y > far_y + CHECK_TOLERANCE)
    return refused(placed, margin,
                   name + " would leave the roll's usable width (" + inches(margin) +
                       " in from each factory edge); it was not moved.");
  if (nb.min_x < margin - CHECK_TOLERANCE)
    return refused(placed, margin,
                   name + " would start before the " + inches(margin) +
                       " in margin at the start of the roll; it was not moved.");
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (i == move.index) continue;
    // The gap is also the reach, so d never exceeds 0.125 and distant pieces cost little. Exactly
    // 0 means touching, crossing or lying inside, which selects the overlap wording.
    const double d = outline_distance(moved.segments, placed[i].segments, NEST_PIECE_GAP);
    if (d < NEST_PIECE_GAP - CHECK_TOLERANCE)
      return refused(placed, margin,
                     name + (d == 0.0 ? " would overlap " : " would come closer than 1/8 in to ") +
                         piece_name(placed[i]) + "; it was not moved.");
  }
  NestAdjustment r;
  r.ok = true;
  r.placed = placed;
  r.placed[move.index] = std::move(moved);
  // Computed anew because the moved piece may have been, or may now be, the one reaching farthest.
  r.used = nest_used_length(r.placed, margin);
  return r;
}

}  // namespace vm::cutter
