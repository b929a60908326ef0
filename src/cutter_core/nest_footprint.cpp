#include "cutter_core/nest_footprint.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <numeric>
#include <utility>

#include "cutter_core/errors.h"
#include "cutter_core/nest.h"

namespace vm::cutter::tight {

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Units: inward corners shallower than this are rounding, not shape.
constexpr double DENT_DEPTH = 2.0;

// Cross product of (b − a) and (c − a). Footprint coordinates stay below 10^8 units, so the
// product fits 64 bits.
Coord cross(IPoint a, IPoint b, IPoint c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Drops repeated points and points on the line through their neighbours, until none is left.
std::vector<IPoint> without_collinear(std::vector<IPoint> pts) {
  bool changed = true;
  while (changed && pts.size() >= 3) {
    changed = false;
    std::vector<IPoint> out;
    out.reserve(pts.size());
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
      const IPoint prev = out.empty() ? pts[n - 1] : out.back();
      const IPoint next = pts[(i + 1) % n];
      if (pts[i] == prev || cross(prev, pts[i], next) == 0) {
        changed = true;
        continue;
      }
      out.push_back(pts[i]);
    }
    pts = std::move(out);
  }
  return pts;
}

bool in_triangle(IPoint a, IPoint b, IPoint c, IPoint p) {
  return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

// Cuts across every inward corner that reaches less than `depth` units into the ring and has
// no other point of the ring in the triangle it cuts off: the ring only grows and stays simple.
// With a depth of a unit or two this removes the dents that rounding arcs to whole units
// leaves; deeper, it draws concave runs with fewer, longer chords (fewer convex parts).
std::vector<IPoint> without_dents(std::vector<IPoint> pts, double depth) {
  bool changed = true;
  while (changed && pts.size() > 3) {
    changed = false;
    std::vector<char> gone(pts.size(), 0);
    const std::size_t n = pts.size();
    std::size_t left = n;
    for (std::size_t i = 0; i < n && left > 3; ++i) {
      std::size_t a = (i + n - 1) % n;
      while (gone[a]) a = (a + n - 1) % n;
      std::size_t c = (i + 1) % n;
      while (gone[c]) c = (c + 1) % n;
      const Coord turn = cross(pts[a], pts[i], pts[c]);
      if (turn >= 0) continue;
      const double base = std::hypot(static_cast<double>(pts[c].x - pts[a].x),
                                     static_cast<double>(pts[c].y - pts[a].y));
      if (!(base > 0.0) || -static_cast<double>(turn) / base > depth) continue;
      bool empty = true;
      for (std::size_t k = 0; k < n && empty; ++k) {
        if (gone[k] || k == a || k == i || k == c) continue;
        empty = !in_triangle(pts[a], pts[c], pts[i], pts[k]);
      }
      if (!empty) continue;
      gone[i] = 1;
      --left;
      changed = true;
    }
    std::vector<IPoint> out;
    out.reserve(left);
    for (std::size_t i = 0; i < n; ++i) {
      if (!gone[i]) out.push_back(pts[i]);
    }
    pts = without_collinear(std::move(out));
  }
  return pts;
}

bool is_convex(const std::vector<IPoint>& pts) {
  const std::size_t n = pts.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (cross(pts[i], pts[(i + 1) % n], pts[(i + 2) % n]) < 0) return false;
  }
  return true;
}

std::vector<IPoint> from_path(const Path& path) {
  std::vector<IPoint> out;
  out.reserve(path.size());
  for (const IntPoint& p : path) out.push_back(IPoint{p.X, p.Y});
  return out;
}

Box box_of(const Convex& pts) {
  Box b{pts.front().x, pts.front().y, pts.front().x, pts.front().y};
  for (const IPoint& p : pts) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

void add_part(Footprint& f, Convex pts) {
  const Box b = box_of(pts);
  if (f.parts.empty()) {
    f.box = b;
  } else {
    f.box.min_x = std::min(f.box.min_x, b.min_x);
    f.box.min_y = std::min(f.box.min_y, b.min_y);
    f.box.max_x = std::max(f.box.max_x, b.max_x);
    f.box.max_y = std::max(f.box.max_y, b.max_y);
  }
  f.parts.push_back(Part{std::move(pts), b});
}

Footprint mapped(const Footprint& f, IPoint (*map)(IPoint, Coord, Coord), Coord w, Coord h) {
  Footprint out;
  for (const Part& part : f.parts) {
    Convex pts = part.points;
    for (IPoint& p : pts) p = map(p, w, h);
    add_part(out, std::move(pts));
  }
  return out;
}

// Keeps the points of a convex ring that a chord may not skip: every point dropped lies within
// `tolerance` of the chord that replaces it (Douglas–Peucker on both halves of the ring).
Convex thinned(const Convex& ring, double tolerance) {
  const std::size_t n = ring.size();
  if (n <= 8) return ring;
  std::size_t far = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (ring[i].x > ring[far].x || (ring[i].x == ring[far].x && ring[i].y > ring[far].y)) far = i;
  }
  std::vector<char> keep(n, 0);
  keep[0] = keep[far] = 1;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, far}, {far, n}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b - a < 2) continue;
    const IPoint p = ring[a];
    const IPoint q = ring[b % n];
    const double dx = static_cast<double>(q.x - p.x);
    const double dy = static_cast<double>(q.y - p.y);
    const double len = std::hypot(dx, dy);
    double worst = -1.0;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double d = len > 0.0
                           ? std::fabs(dx * static_cast<double>(ring[i].y - p.y) -
                                       dy * static_cast<double>(ring[i].x - p.x)) /
                                 len
                           : std::hypot(static_cast<double>(ring[i].x - p.x),
                                        static_cast<double>(ring[i].y - p.y));
      if (d > worst) {
        worst = d;
        at = i;
      }
    }
    if (worst > tolerance) {
      keep[at] = 1;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
  Convex out;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(ring[i]);
  }
  out = without_collinear(std::move(out));
  return out.size() >= 3 ? out : ring;
}

}  // namespace

double area2(const std::vector<IPoint>& polygon) {
  double a = 0.0;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const IPoint p = polygon[i];
    const IPoint q = polygon[(i + 1) % n];
    a += static_cast<double>(p.x) * static_cast<double>(q.y) -
         static_cast<double>(q.x) * static_cast<double>(p.y);
  }
  return a;
}

Convex convex_hull(std::vector<IPoint> pts) {
  std::sort(pts.begin(), pts.end(), [](IPoint a, IPoint b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<IPoint> hull(2 * pts.size());
  std::size_t k = 0;
  for (const IPoint& p : pts) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  for (std::size_t i = pts.size() - 1, lower = k + 1; i > 0; --i) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
    hull[k++] = pts[i - 1];
  }
  hull.resize(k - 1);
  return hull;
}

void minkowski_sum_into(const Convex& a, const Convex& b, Convex& out) {
  out.clear();
  if (a.empty() || b.empty()) {
    out = a.empty() ? b : a;
    return;
  }
  // Both start at their lowest point (smallest y, then smallest x); the edges are then merged
  // in order of their direction.
  auto lowest = [](const Convex& p) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
      if (p[i].y < p[best].y || (p[i].y == p[best].y && p[i].x < p[best].x)) best = i;
    }
    return best;
  };
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t ia = lowest(a);
  const std::size_t ib = lowest(b);
  out.reserve(n + m);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    const IPoint pa = a[(ia + i) % n];
    const IPoint pb = b[(ib + j) % m];
    out.push_back(IPoint{pa.x + pb.x, pa.y + pb.y});
    const IPoint na = a[(ia + i + 1) % n];
    const IPoint nb = b[(ib + j + 1) % m];
    const Coord c = (na.x - pa.x) * (nb.y - pb.y) - (na.y - pa.y) * (nb.x - pb.x);
    const bool step_a = i < n && (j >= m || c >= 0);
    const bool step_b = j < m && (i >= n || c <= 0);
    if (step_a) ++i;
    if (step_b) ++j;
  }
}

Convex minkowski_sum(const Convex& a, const Convex& b) {
  Convex out;
  minkowski_sum_into(a, b, out);
  return without_collinear(std::move(out));
}

std::vector<Convex> convex_parts(const std::vector<IPoint>& polygon) {
  const std::vector<IPoint> pts = without_collinear(polygon);
  const std::size_t n = pts.size();
  if (n < 3) return {};
  if (is_convex(pts)) return {pts};

  // Ear clipping over a ring of indices. Only reflex corners can lie inside an ear, and a
  // removed ear never makes a convex corner reflex, so the reflex list only shrinks.
  std::vector<std::size_t> prev(n);
  std::vector<std::size_t> next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  std::vector<char> reflex(n, 0);
  std::vector<std::size_t> reflex_list;
  for (std::size_t i = 0; i < n; ++i) {
    if (cross(pts[prev[i]], pts[i], pts[next[i]]) <= 0) {
      reflex[i] = 1;
      reflex_list.push_back(i);
    }
  }
  std::vector<char> removed(n, 0);
  auto is_ear = [&](std::size_t v) {
    const std::size_t a = prev[v];
    const std::size_t c = next[v];
    if (cross(pts[a], pts[v], pts[c]) <= 0) return false;
    for (const std::size_t r : reflex_list) {
      if (removed[r] || !reflex[r] || r == a || r == v || r == c) continue;
      const IPoint p = pts[r];
      if (cross(pts[a], pts[v], p) >= 0 && cross(pts[v], pts[c], p) >= 0 &&
          cross(pts[c], pts[a], p) >= 0) {
        return false;
      }
    }
    return true;
  };

  struct Tri {
    std::size_t a, b, c;
  };
  std::vector<Tri> tris;
  tris.reserve(n - 2);
  std::size_t left = n;
  std::size_t v = 0;
  std::size_t since_ear = 0;
  while (left > 3) {
    if (is_ear(v)) {
      const std::size_t a = prev[v];
      const std::size_t c = next[v];
      tris.push_back(Tri{a, v, c});
      removed[v] = 1;
      next[a] = c;
      prev[c] = a;
      --left;
      for (const std::size_t u : {a, c}) {
        if (reflex[u] && cross(pts[prev[u]], pts[u], pts[next[u]]) > 0) reflex[u] = 0;
      }
      v = a;
      since_ear = 0;
    } else {
      v = next[v];
      if (++since_ear > left) return {};  // no ear in a whole round: not simple
    }
  }
  tris.push_back(Tri{prev[v], v, next[v]});

  // Merge triangles across their shared edges (Hertel–Mehlhorn) while the merged part stays
  // convex at both ends of the removed edge.
  std::vector<std::vector<std::size_t>> parts;
  parts.reserve(tris.size());
  for (const Tri& t : tris) parts.push_back({t.a, t.b, t.c});
  std::vector<std::size_t> owner(parts.size());
  std::iota(owner.begin(), owner.end(), 0);
  auto find = [&](std::size_t p) {
    while (owner[p] != p) p = owner[p] = owner[owner[p]];
    return p;
  };
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> first_side;
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>>>
      diagonals;  // (edge, (triangle, triangle))
  for (std::size_t t = 0; t < tris.size(); ++t) {
    const std::size_t corner[3] = {tris[t].a, tris[t].b, tris[t].c};
    for (int e = 0; e < 3; ++e) {
      const std::size_t p = corner[e];
      const std::size_t q = corner[(e + 1) % 3];
      if ((p + 1) % n == q || (q + 1) % n == p) continue;  // an edge of the polygon
      const auto key = std::minmax(p, q);
      const auto it = first_side.find(key);
      if (it == first_side.end()) {
        first_side.emplace(key, t);
      } else {
        diagonals.push_back({key, {it->second, t}});
      }
    }
  }
  for (const auto& [edge, sides] : diagonals) {
    const std::size_t pi = find(sides.first);
    const std::size_t qi = find(sides.second);
    if (pi == qi) continue;
    std::vector<std::size_t>& P = parts[pi];
    const std::vector<std::size_t>& Q = parts[qi];
    // Orient the shared edge as P runs it: P holds a → b, Q holds b → a.
    std::size_t a = edge.first;
    std::size_t b = edge.second;
    const std::size_t pa = static_cast<std::size_t>(std::find(P.begin(), P.end(), a) - P.begin());
    if (P[(pa + 1) % P.size()] != b) std::swap(a, b);
    const std::size_t ia = static_cast<std::size_t>(std::find(P.begin(), P.end(), a) - P.begin());
    const std::size_t qa = static_cast<std::size_t>(std::find(Q.begin(), Q.end(), a) - Q.begin());
    const std::size_t qb = static_cast<std::size_t>(std::find(Q.begin(), Q.end(), b) - Q.begin());
    if (ia == P.size() || qa == Q.size() || qb == Q.size() || Q[(qb + 1) % Q.size()] != a) continue;
    // Merged ring: P from b round to a, then Q from after a round to before b.
    std::vector<std::size_t> merged;
    merged.reserve(P.size() + Q.size() - 2);
    for (std::size_t k = 0; k < P.size(); ++k) merged.push_back(P[(ia + 1 + k) % P.size()]);
    for (std::size_t k = 1; k + 1 < Q.size(); ++k) merged.push_back(Q[(qa + k) % Q.size()]);
    // merged runs b ... a, q-part; check the corners at a and at b.
    const std::size_t m = merged.size();
    bool convex = true;
    for (std::size_t k = 0; k < m && convex; ++k) {
      const std::size_t here = merged[k];
      if (here != a && here != b) continue;
      convex = cross(pts[merged[(k + m - 1) % m]], pts[here], pts[merged[(k + 1) % m]]) >= 0;
    }
    if (!convex) continue;
    P = std::move(merged);
    parts[qi].clear();
    owner[qi] = pi;
  }
  std::vector<Convex> out;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (find(p) != p || parts[p].empty()) continue;
    std::vector<IPoint> poly;
    poly.reserve(parts[p].size());
    for (const std::size_t k : parts[p]) poly.push_back(pts[k]);
    poly = without_collinear(std::move(poly));
    if (poly.size() >= 3) out.push_back(std::move(poly));
  }
  return out;
}

Footprint make_footprint(const Polylines& segs, const FootprintRule& rule) {
  Paths closed;
  Paths lines;
  for (const Polyline& line : segs) {
    Path path;
    path.reserve(line.size());
    for (const Point& p : line) {
      const IntPoint q(std::llround(p.x * NEST_UNITS_PER_INCH),
                       std::llround(p.y * NEST_UNITS_PER_INCH));
      if (path.empty() || path.back() != q) path.push_back(q);
    }
    if (path.empty()) continue;
    if (path.size() >= 4 && path.front() == path.back()) {
      Path ring(path.begin(), path.end() - 1);
      if (ClipperLib::Area(ring) != 0.0) closed.push_back(std::move(ring));
    }
    lines.push_back(std::move(path));
  }
  if (lines.empty()) throw CutterError("No geometry.");

  // The film a closed outline encloses, whichever way it is drawn; holes are filled below.
  Paths filled;
  if (!closed.empty()) {
    ClipperLib::Clipper union_of;
    union_of.AddPaths(closed, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    union_of.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    for (const ClipperLib::PolyNode* outer : tree.Childs) {
      Path c = outer->Contour;
      if (!ClipperLib::Orientation(c)) ClipperLib::ReversePath(c);
      filled.push_back(std::move(c));
    }
  }
  // Every drawn line is a cut, so each is grown on its own as well: a stray stroke or a spike
  // outside the filled outline still keeps its neighbours at the gap.
  ClipperLib::ClipperOffset offset(2.0, rule.arc_tolerance);
  offset.AddPaths(filled, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  offset.AddPaths(lines, ClipperLib::jtRound, ClipperLib::etOpenRound);
  // Where a line turns back on itself (a spike, a slit cut out and back) the offsetter may
  // take the join for a concave one and leave the tip without its round cap, inside the gap.
  // A disc on every vertex that turns by more than a right angle keeps the tip covered.
  Paths tips;
  for (const Path& path : lines) {
    const bool ring = path.size() >= 4 && path.front() == path.back();
    const std::size_t n = ring ? path.size() - 1 : path.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!ring && (i == 0 || i + 1 == n)) continue;  // the ends get their round caps
      const IntPoint& a = path[(i + n - 1) % n];
      const IntPoint& b = path[i];
      const IntPoint& c = path[(i + 1) % n];
      const double dot = static_cast<double>(b.X - a.X) * static_cast<double>(c.X - b.X) +
                         static_cast<double>(b.Y - a.Y) * static_cast<double>(c.Y - b.Y);
      if (dot < 0.0) tips.push_back(Path{b});
    }
  }
  offset.AddPaths(tips, ClipperLib::jtRound, ClipperLib::etOpenRound);
  auto outer_rings = [&](double delta) {
    ClipperLib::PolyTree grown;
    offset.Execute(grown, delta);
    std::vector<std::vector<IPoint>> rings;
    for (const ClipperLib::PolyNode* outer : grown.Childs) {
      std::vector<IPoint> ring = without_collinear(from_path(outer->Contour));
      if (ring.size() < 3) continue;
      if (area2(ring) < 0) std::reverse(ring.begin(), ring.end());
      ring = without_dents(std::move(ring), DENT_DEPTH);
      if (ring.size() < 3) continue;
      rings.push_back(std::move(ring));
    }
    return rings;
  };

  Footprint f;
  if (rule.simplify > 0.0) {
    // A convex footprint grown a little further may drop every point a chord skips by less
    // than that much: the chord of a convex ring stays outside the ring shrunk by its sagitta.
    std::vector<std::vector<IPoint>> rings = outer_rings(rule.grow + rule.simplify);
    if (rings.size() == 1 && is_convex(rings.front())) {
      add_part(f, thinned(rings.front(), rule.simplify));
      return f;
    }
  }
  for (std::vector<IPoint>& ring : outer_rings(rule.grow)) {
    if (!is_convex(ring)) ring = without_dents(std::move(ring), rule.concave_depth);
    std::vector<Convex> parts;
    if (ring.size() <= rule.max_vertices) parts = convex_parts(ring);
    if (parts.empty()) parts.push_back(convex_hull(std::move(ring)));
    for (Convex& p : parts) {
      if (p.size() >= 3) add_part(f, std::move(p));
    }
  }
  if (f.parts.empty()) throw CutterError("No geometry.");
  return f;
}

namespace {
IPoint quarter(IPoint p, Coord, Coord h) { return IPoint{h - p.y, p.x}; }
IPoint half(IPoint p, Coord w, Coord h) { return IPoint{w - p.x, h - p.y}; }
IPoint three_quarters(IPoint p, Coord w, Coord) { return IPoint{p.y, w - p.x}; }
IPoint negated(IPoint p, Coord, Coord) { return IPoint{-p.x, -p.y}; }
IPoint same(IPoint p, Coord, Coord) { return p; }
}  // namespace

Footprint turn_footprint(const Footprint& f, int quarter_turns, Coord w, Coord h) {
  switch (((quarter_turns % 4) + 4) % 4) {
    case 1:
      return mapped(f, quarter, w, h);
    case 2:
      return mapped(f, half, w, h);
    case 3:
      return mapped(f, three_quarters, w, h);
    default:
      return mapped(f, same, w, h);
  }
}

Footprint negate_footprint(const Footprint& f) { return mapped(f, negated, 0, 0); }

}  // namespace vm::cutter::tight
