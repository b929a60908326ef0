/*
 * Fills the roll slice by slice: pieces are turned so their best-scoring edge lies at the smallest
 * Y, sorted largest first, then set side by side across the width at one shared X until no
 * remaining piece fits. The widest piece of a slice decides where the next slice starts. The piece
 * list of a slice lives only for that slice, so pieces never move once placed. The placed pieces
 * and the input indices are appended together and must stay the same length and order.
 */
#include "cutter_core/nest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <list>
#include <optional>

namespace vm::cutter {

std::string_view nest_mode_text(NestMode mode) {
  return mode == NestMode::tight ? "tight" : "standard";
}

NestMode nest_mode_from_text(std::string_view text) {
  return text == "tight" ? NestMode::tight : NestMode::standard;
}

std::string_view sill_text(Sill sill) {
  switch (sill) {
    case Sill::factory_a:
      return "factory-A";
    case Sill::factory_b:
      return "factory-B";
    case Sill::inner:
      return "inner";
  }
  return "inner";
}

EdgeFit _edge_rms(std::span<const Point> pts, double yref, double band) {
  std::size_t n = 0;
  double sum_y = 0.0;
  double min_x = 0.0;
  double max_x = 0.0;
  for (const Point& p : pts) {
    // The negated comparison also skips a point whose Y is NaN. The second pass repeats the same
    // test, so both passes see the same points.
    if (!(std::fabs(p.y - yref) <= band)) continue;
    if (n == 0) {
      min_x = max_x = p.x;
    } else {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
    }
    sum_y += p.y;
    ++n;
  }
  // Score becomes 0 - 8 × 99 = -792. With the default band a measured edge cannot be rougher than
  // 0.2, so it scores at least -1.6 and wins.
  if (n < 4) return EdgeFit{99.0, 0.0};
  const double mean = sum_y / static_cast<double>(n);
  double sq = 0.0;
  for (const Point& p : pts) {
    if (!(std::fabs(p.y - yref) <= band)) continue;
    sq += (p.y - mean) * (p.y - mean);
  }
  return EdgeFit{std::sqrt(sq / static_cast<double>(n)), max_x - min_x};
}

namespace {

// Score lead the edge at the largest Y needs before the piece is turned over: against 10.0, a
// score of 10.4 changes nothing and 10.6 does.
constexpr double FAR_EDGE_ADVANTAGE = 0.5;
constexpr double FIT_TOLERANCE = 1e-9;
constexpr double NEAR_EDGE_TOLERANCE = 1e-6;

struct Scored {
  Polylines segments;
  int rotation;
  double score;
};

// The box is measured before segs is moved from.
OrientedPiece oriented(Polylines segs, int rotation) {
  const Bounds b = bounds(segs);
  return OrientedPiece{std::move(segs), rotation, b.width(), b.height()};
}

}  // namespace

OrientedPiece orient_sill_to_min_y(const Polylines& segs) {
  bool have = false;
  Scored best{{}, 0, 0.0};
  // Each turn judges both its lowest and its highest edge, and a better highest edge is brought
  // down by a further half turn. Turn 270 then becomes (270 + 180) % 360 = 90.
  for (const int turn : {0, 90, 180, 270}) {
    Polylines turned = rotate_piece(segs, turn);
    const Bounds b = bounds(turned);
    const std::vector<Point> pts = all_points(turned);
    const double low = _edge_rms(pts, b.min_y).score();
    const double high = _edge_rms(pts, b.max_y).score();
    Scored candidate = high > low + FAR_EDGE_ADVANTAGE
                           ? Scored{rotate_piece(turned, 180), (turn + 180) % 360, high}
                           : Scored{std::move(turned), turn, low};
    // Strictly greater, so that equal scores keep the earlier turn.
    if (!have || candidate.score > best.score) {
      best = std::move(candidate);
      have = true;
    }
  }
  return oriented(std::move(best.segments), best.rotation);
}

namespace {

struct Interval {
  double y0;
  double y1;
};

struct Slot {
  double y;
  bool turned_over;
};

struct Work {
  std::string name;
  OrientedPiece piece;
  std::size_t index;  // position in the input
};

bool fits(double y0, double y1, const std::vector<Interval>& occupied, double roll_width,
          double margin) {
  // Written as negated comparisons so that a NaN extent is refused instead of accepted.
  if (!(y0 >= margin - FIT_TOLERANCE) || !(y1 <= roll_width - margin + FIT_TOLERANCE)) {
    return false;
  }
  for (const Interval& o : occupied) {
    // A gap of exactly NEST_PIECE_GAP is enough: beside a piece ending at 10.5, the next may start
    // at 10.625. The tolerance absorbs rounding in these sums.
    const bool before = y1 + NEST_PIECE_GAP <= o.y0 + FIT_TOLERANCE;
    const bool after = y0 + FIT_TOLERANCE >= o.y1 + NEST_PIECE_GAP;
    if (!before && !after) return false;
  }
  return true;
}

// Tries the near edge, then the far edge turned over, then the lowest inner start. On a 60 in roll
// with margin 0.5, two pieces 20 in high take 0.5 to 20.5 and 39.5 to 59.5; one 10 in high then
// starts at 20.625.
std::optional<Slot> find_slot(double h, const std::vector<Interval>& occupied, double roll_width,
                              double margin) {
  if (fits(margin, margin + h, occupied, roll_width, margin)) return Slot{margin, false};
  const double far = roll_width - margin - h;
  if (fits(far, far + h, occupied, roll_width, margin)) return Slot{far, true};
  std::vector<double> starts{margin};
  // The lowest free position in a gap lies just past a neighbour, so only these starts need
  // testing.
  for (const Interval& o : occupied) starts.push_back(o.y1 + NEST_PIECE_GAP);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  for (const double y : starts) {
    if (fits(y, y + h, occupied, roll_width, margin)) return Slot{y, false};
  }
  return std::nullopt;
}

// Sort order "largest first" that stays a strict weak order when an extent is NaN (geometry
// with infinities): NaN sorts after every number.
bool larger_first(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a > b;
}

PlacedPiece place(const Work& w, double x, double y, bool turned_over, double margin) {
  const Polylines& geometry = w.piece.segments;
  PlacedPiece p;
  p.name = w.name;
  // The half turn comes first because the shift to x and y must act on the final outline; 100
  // percent keeps the size.
  p.segments = transform_segments(turned_over ? rotate_piece(geometry, 180) : geometry, 100.0,
                                  x, y, 0.0);
  p.rotation = turned_over ? (w.piece.rotation + 180) % 360 : w.piece.rotation;
  // A half turn leaves both extents as they were.
  p.w = w.piece.w;
  p.h = w.piece.h;
  // Being turned over is tested first, so such a piece counts as factory_b whatever its Y.
  if (turned_over) {
    p.sill = Sill::factory_b;
  } else if (std::fabs(y - margin) < NEAR_EDGE_TOLERANCE) {
    p.sill = Sill::factory_a;
  } else {
    p.sill = Sill::inner;
  }
  p.sill_required = p.sill != Sill::inner;
  return p;
}

}  // namespace

NestResult _nest_factory_edge_indexed(const NestPieces& pieces, double roll_width, double margin,
                                      std::vector<std::size_t>& input_index) {
  NestResult result;
  input_index.clear();
  if (pieces.empty()) return result;
  const double usable = roll_width - 2.0 * margin;

  std::vector<Work> work;
  work.reserve(pieces.size());
  for (const NestPiece& piece : pieces) {
    OrientedPiece o = orient_sill_to_min_y(piece.segments);
    // A quarter turn is made only when it helps: with 59 in usable, a piece 70 high and 30 wide is
    // turned, one over 59 both ways is not.
    if (o.h > usable && !(o.w > usable)) {
      o = oriented(rotate_piece(o.segments, 90), (o.rotation + 90) % 360);
    }
    // The size before the push is the piece's position in the input, which sorting would otherwise
    // lose.
    work.push_back(Work{piece.name, std::move(o), work.size()});
  }
  // By extent across the roll, then along it; the stable sort keeps input order for equal pieces,
  // so results repeat.
  std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
    if (larger_first(a.piece.h, b.piece.h)) return true;
    if (larger_first(b.piece.h, a.piece.h)) return false;
    return larger_first(a.piece.w, b.piece.w);
  });

  // Remaining pieces in sorted order; a list keeps removal from the middle cheap.
  std::list<Work> remaining(std::make_move_iterator(work.begin()),
                            std::make_move_iterator(work.end()));
  result.placed.reserve(pieces.size());
  double feed = margin;
  while (!remaining.empty()) {
    std::vector<Interval> occupied;
    double slice_w = 0.0;
    bool placed_any = false;
    for (auto it = remaining.begin(); it != remaining.end();) {
      const std::optional<Slot> slot = find_slot(it->piece.h, occupied, roll_width, margin);
      if (!slot) {
        ++it;
        continue;
      }
      result.placed.push_back(place(*it, feed, slot->y, slot->turned_over, margin));
      input_index.push_back(it->index);
      occupied.push_back(Interval{slot->y, slot->y + it->piece.h});
      slice_w = std::max(slice_w, it->piece.w);
      placed_any = true;
      // Start again from the first remaining piece.
      remaining.erase(it);
      it = remaining.begin();
    }
    // Nothing fitted even an empty slice, so the first remaining piece is laid alone at the near
    // margin. Every pass thus removes at least one piece and the loop ends.
    if (!placed_any) {
      const Work& first = remaining.front();
      result.placed.push_back(place(first, feed, margin, false, margin));
      input_index.push_back(first.index);
      slice_w = first.piece.w;
      remaining.pop_front();
    }
    // One margin separates slices: from 0.5, a slice 24 wide puts the next at 25. After the last
    // slice the same sum is the film used, closing margin included.
    feed = feed + slice_w + margin;
  }
  result.used = feed;
  result.standard_used = feed;
  return result;
}

NestResult nest_factory_edge(const NestPieces& pieces, double roll_width, double margin) {
  std::vector<std::size_t> input_index;
  return _nest_factory_edge_indexed(pieces, roll_width, margin, input_index);
}

NestResult nest_aabb(const NestPieces& pieces, double roll_width, double margin) {
  return nest_factory_edge(pieces, roll_width, margin);
}

}  // namespace vm::cutter
