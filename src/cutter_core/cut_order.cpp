#include "cutter_core/cut_order.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

constexpr double CONTAINS_TOLERANCE_IN = 1e-9;
constexpr std::size_t CONTAINS_SAMPLES = 9;

// Where a stroke would start: a corner of a closed outline, or an end of an open stroke.
struct Entry {
  double distance = std::numeric_limits<double>::infinity();
  std::size_t index = 0;  // the corner, or 0 for the front and 1 for the back of an open stroke
};

Entry nearest_entry(const Polyline& s, Point knife) {
  Entry best;
  if (is_closed(s)) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      const double d = dist(s[i], knife);
      if (d < best.distance) best = {d, i};
    }
    return best;
  }
  const double front = dist(s.front(), knife);
  const double back = dist(s.back(), knife);
  return back < front ? Entry{back, 1} : Entry{front, 0};
}

Polyline oriented(const Polyline& s, const Entry& e) {
  if (is_closed(s)) {
    if (e.index == 0) return s;
    // The ring without its closing point, turned to start at the corner, closed on it again.
    Polyline out(s.begin() + static_cast<std::ptrdiff_t>(e.index), s.end() - 1);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(e.index) + 1);
    return out;
  }
  if (e.index == 0) return s;
  return Polyline(s.rbegin(), s.rend());
}

Bounds stroke_bounds(const Polyline& s) {
  Bounds b{s.front().x, s.front().y, s.front().x, s.front().y};
  for (const Point& p : s) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

bool within(const Bounds& inner, const Bounds& outer) {
  return inner.min_x >= outer.min_x - CONTAINS_TOLERANCE_IN &&
         inner.min_y >= outer.min_y - CONTAINS_TOLERANCE_IN &&
         inner.max_x <= outer.max_x + CONTAINS_TOLERANCE_IN &&
         inner.max_y <= outer.max_y + CONTAINS_TOLERANCE_IN;
}

struct StrokeInfo {
  Bounds box;
  bool closed = false;
  double area = 0.0;  // enclosed area for a closed outline, else 0, square inches
};

// `a` lies inside the closed outline `b`: smaller, within its extent, and most of a sample of
// its corners inside (so a hole touching the outline at a corner still counts). The strict
// area order keeps the relation free of cycles, even for two copies of one outline.
bool inside(const Polyline& a, const StrokeInfo& ia, const Polyline& b, const StrokeInfo& ib) {
  if (!ib.closed || !(ia.area < ib.area) || !within(ia.box, ib.box)) return false;
  const std::size_t corners = ia.closed ? a.size() - 1 : a.size();
  const std::size_t samples = std::min(corners, CONTAINS_SAMPLES);
  std::size_t hits = 0;
  for (std::size_t k = 0; k < samples; ++k) {
    if (ring_contains(b, a[k * corners / samples])) ++hits;
  }
  return 2 * hits > samples;
}

// One piece's strokes with the inner-before-outer rule.
struct PieceWork {
  const Polylines* strokes = nullptr;
  std::vector<std::vector<std::size_t>> encloses;  // per stroke: the strokes inside it
  std::vector<bool> done;
  std::size_t left = 0;

  explicit PieceWork(const Polylines& s) : strokes(&s), encloses(s.size()), done(s.size()) {
    std::vector<StrokeInfo> info(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      info[i].box = stroke_bounds(s[i]);
      info[i].closed = is_closed(s[i]);
      info[i].area = info[i].closed ? std::fabs(ring_area(s[i])) : 0.0;
    }
    for (std::size_t b = 0; b < s.size(); ++b) {
      for (std::size_t a = 0; a < s.size(); ++a) {
        if (a != b && inside(s[a], info[a], s[b], info[b])) encloses[b].push_back(a);
      }
    }
    left = s.size();
  }

  bool ready(std::size_t i) const {
    return !done[i] && std::all_of(encloses[i].begin(), encloses[i].end(),
                                   [&](std::size_t a) { return done[a]; });
  }

  // The ready stroke that starts nearest the knife, with its entry.
  std::pair<std::size_t, Entry> next(Point knife) const {
    std::pair<std::size_t, Entry> best{strokes->size(), Entry{}};
    for (std::size_t i = 0; i < strokes->size(); ++i) {
      if (!ready(i)) continue;
      const Entry e = nearest_entry((*strokes)[i], knife);
      if (best.first == strokes->size() || e.distance < best.second.distance) best = {i, e};
    }
    return best;
  }
};

// Re-picks where each stroke starts now that the stroke after it is known: a closed outline
// starts (and ends) at the corner that makes its travel in and out shortest, an open stroke runs
// the way that does. Each change shortens the total travel, so the passes settle; the order of
// the strokes stays.
void refine_starts(Polylines& seq, Point origin) {
  constexpr int MAX_PASSES = 8;
  constexpr double GAIN_IN = 1e-12;  // smallest change worth making, inches
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const Point in = i == 0 ? origin : seq[i - 1].back();
      auto travel = [&](Point first, Point last) {
        return dist(in, first) + (i + 1 < seq.size() ? dist(last, seq[i + 1].front()) : 0.0);
      };
      Polyline& s = seq[i];
      if (is_closed(s)) {
        std::size_t best = 0;
        double best_travel = travel(s[0], s[0]);
        for (std::size_t k = 1; k + 1 < s.size(); ++k) {
          const double t = travel(s[k], s[k]);
          if (t < best_travel - GAIN_IN) {
            best = k;
            best_travel = t;
          }
        }
        if (best != 0) {
          s = oriented(s, Entry{best_travel, best});
          changed = true;
        }
      } else if (travel(s.back(), s.front()) < travel(s.front(), s.back()) - GAIN_IN) {
        std::reverse(s.begin(), s.end());
        changed = true;
      }
    }
    if (!changed) return;
  }
}

}  // namespace

Polylines order_for_cutting(std::span<const Polylines> given, Point knife) {
  const Point start = knife;
  std::vector<Polylines> pieces;
  pieces.reserve(given.size());
  for (const Polylines& piece : given) {
    Polylines& kept = pieces.emplace_back();
    for (const Polyline& line : piece) {
      if (line.size() >= 2) kept.push_back(line);
    }
  }
  std::vector<std::size_t> order;
  std::vector<Bounds> box(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    box[i] = bounds(pieces[i]);
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return box[a].min_x < box[b].min_x; });

  Polylines out;
  std::size_t band_start = 0;
  while (band_start < order.size()) {
    // The band: every following piece that starts before the band's far end along the feed.
    std::size_t band_end = band_start + 1;
    double band_max_x = box[order[band_start]].max_x;
    while (band_end < order.size() && box[order[band_end]].min_x < band_max_x) {
      band_max_x = std::max(band_max_x, box[order[band_end]].max_x);
      ++band_end;
    }
    // Ties go to the piece given first, whatever its place along the feed.
    std::vector<std::size_t> band(order.begin() + static_cast<std::ptrdiff_t>(band_start),
                                  order.begin() + static_cast<std::ptrdiff_t>(band_end));
    std::sort(band.begin(), band.end());
    std::vector<PieceWork> work;
    work.reserve(band.size());
    for (const std::size_t i : band) work.emplace_back(pieces[i]);

    for (std::size_t remaining = work.size(); remaining > 0; --remaining) {
      std::size_t pick = work.size();
      double pick_distance = 0.0;
      for (std::size_t w = 0; w < work.size(); ++w) {
        if (work[w].left == 0) continue;
        const double d = work[w].next(knife).second.distance;
        if (pick == work.size() || d < pick_distance) {
          pick = w;
          pick_distance = d;
        }
      }
      PieceWork& piece = work[pick];
      while (piece.left > 0) {
        const auto [i, entry] = piece.next(knife);
        out.push_back(oriented((*piece.strokes)[i], entry));
        knife = out.back().back();
        piece.done[i] = true;
        --piece.left;
      }
    }
    band_start = band_end;
  }
  refine_starts(out, start);
  return out;
}

}  // namespace vm::cutter
