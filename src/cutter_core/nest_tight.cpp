// The tight nest: the pieces' true outlines packed along the roll, factory edges kept.
//
// Geometry. Each piece's outline, grown by half the gap and a small reserve, becomes a footprint
// of convex parts in whole units (nest_footprint.h). Two pieces keep the gap when their
// footprints do not overlap. A piece B placed at offset t overlaps a piece A placed at a exactly
// when t − a lies inside A ⊕ (−B), a convex polygon per pair of parts; so the spots a piece may
// take along one horizontal line (fixed Y) are what those sums leave free on it.
//
// Placement. Pieces are laid one by one in a given order, each at the spot that ends it nearest
// the start of the roll: a piece that belongs on a factory edge tries both edges along their one
// line (turned over for the far one); any other piece tries its four quarter turns on lines
// across the usable width. Spots left free between earlier pieces are taken as readily as the
// open roll beyond them.
//
// Search. A few fixed orders are laid, then a local search over orders and edge choices (swaps,
// moves, forced edges) that may at first take slightly longer nests to leave a plateau, then a
// polish that tries every single change to the best nest. The search draws from a seeded
// generator and measures its effort by the work done, never by the clock, so the same input
// always gives the same nest on any machine.
//
// Speed. What a placement reads is the set of pieces already laid with their spots, so a spot,
// once found, is looked up again for the same set (SpotMemo); a piece that cannot end before the
// best spot found so far stops the scan of pieces beyond it; the stretches one edge piece blocks
// for another on the two edge lines are made once per pair (rails); a change that already ends
// past what the search would take stops being laid. None of these changes a result.

#include <clipper.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "cutter_core/nest.h"
#include "cutter_core/nest_footprint.h"

namespace vm::cutter {

namespace {

using tight::Box;
using tight::Convex;
using tight::Coord;
using tight::Footprint;
using tight::IPoint;
using tight::Part;

constexpr double UNITS = NEST_UNITS_PER_INCH;
// Units each footprint grows beyond half the gap. Rounding the outline's points, the shift of a
// turned piece and the position of an edge piece to whole units moves the outline by at most
// 0.71 + 0.71 + 0.5 units, and the arcs of the growth fall inside true circles by 0.25 at most,
// so touching footprints leave the outlines at least 0.125 in + 2 × 0.83 units apart.
constexpr double RESERVE_UNITS = 3.0;
constexpr double ARC_TOLERANCE_UNITS = 0.25;
// A convex footprint grows this much more and is drawn with fewer points (nest_footprint.h).
// Every unit here is film: two pieces end up 2 units farther apart.
constexpr double SIMPLIFY_UNITS = 1.0;
// A concave run of an outline may be filled this deep (units) so it splits into fewer convex
// parts: each pair of parts of two pieces costs a sum.
constexpr double CONCAVE_DEPTH_UNITS = 250.0;
constexpr std::size_t MAX_PART_VERTICES = 2000;
constexpr double MAX_EXTENT_IN = 10000.0;
constexpr double MAX_COORDINATE_IN = 1e9;
constexpr Coord LINE_STEP = 2000;  // units between the lines a free piece tries across the roll
constexpr Coord FINE_STEP = 200;   // units between the lines tried around the best of those
// The search's effort, counted in pieces looked at, stretches made, spots looked up and items
// laid (about 50 ns each): the fixed orders after the first, the local search (up to WALK_WORK)
// and the polish stop when it is spent. Counted, not timed, so the result never depends on the
// machine.
constexpr std::uint64_t SEARCH_WORK = 800'000;
constexpr std::uint64_t WALK_WORK = SEARCH_WORK / 4 * 3;
// The local search first takes changes that lengthen its nest by up to this share of the first
// nest's length, then less and less, then none.
constexpr double WALK_THRESHOLD = 0.01;
constexpr std::uint64_t SEED = 0x5eed'0f'f11e'd9e5ULL;

enum class Edge : std::uint8_t { none, near, far };

struct Turned {
  Polylines geometry;  // the input turned, smallest x and y 0, inches
  double w = 0.0;      // inches along X
  double h = 0.0;      // inches across
  Footprint fp;        // units, in the frame of `geometry`
  Footprint neg;       // fp negated
};

struct Item {
  std::size_t input = 0;
  bool required = false;  // the standard nest puts it on a factory edge
  bool overflow = false;  // fits the usable width in no allowed way
  int orient = 0;         // quarter turns of the standard nest's oriented piece
  double area = 0.0;      // of the footprint, square units (for the fixed orders)
  std::array<Turned, 4> turns;
};

struct Job {
  std::vector<Item> items;
  double roll_width = 0.0;
  double margin = 0.0;
  double usable = 0.0;
  Coord x0 = 0;       // smallest offset along the roll
  Coord near_ty = 0;  // offset across of a piece on the near edge
};

struct Spot {
  int turn = 0;
  Coord tx = 0;
  Coord ty = 0;
  Edge edge = Edge::none;
};

// Which edge a required piece may take in one search step: either, or only one.
enum class Side : std::uint8_t { any, near, far };

struct Genome {
  std::vector<std::size_t> order;  // items to lay, in order (overflowing ones left out)
  std::vector<Side> side;          // per item
};

struct Score {
  double length = std::numeric_limits<double>::infinity();  // largest end along the roll, units
  double sum = std::numeric_limits<double>::infinity();     // sum of the pieces' ends, units
  bool operator<(const Score& o) const {
    return length < o.length || (length == o.length && sum < o.sum);
  }
};

// One open stretch (lo, hi) of offsets along a line that overlaps some placed piece; lo and
// hi are whole units, the offsets t ≤ lo and t ≥ hi stay free.
struct Block {
  std::uint32_t line;
  Coord lo;
  Coord hi;
};

// One convex part of a sum with the ends of its two chains: from `low` (smallest y, then
// smallest x) forward to `high` (the first point of largest y) y never falls, and backward
// from `low` to `high` neither.
struct SumPart {
  Convex points;
  Box box;
  std::size_t low = 0;
  std::size_t high = 0;
};

struct Sum {
  std::vector<SumPart> parts;
  Box box;
};

SumPart sum_part(const Part& a, const Part& b) {
  SumPart p;
  tight::minkowski_sum_into(a.points, b.points, p.points);
  p.box = Box{a.box.min_x + b.box.min_x, a.box.min_y + b.box.min_y, a.box.max_x + b.box.max_x,
              a.box.max_y + b.box.max_y};
  const Convex& pts = p.points;
  const std::size_t n = pts.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (pts[i].y < pts[p.low].y || (pts[i].y == pts[p.low].y && pts[i].x < pts[p.low].x)) {
      p.low = i;
    }
  }
  p.high = p.low;
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t i = (p.low + k) % n;
    if (pts[i].y > pts[p.high].y) p.high = i;
  }
  return p;
}

// The x where a chain of `part` crosses the line y (strictly between the part's smallest and
// largest y): forward (step +1) or backward (step −1) from low to high.
double chain_x(const SumPart& part, Coord y, bool forward) {
  const Convex& pts = part.points;
  const std::size_t n = pts.size();
  const std::size_t len = forward ? (part.high + n - part.low) % n : (part.low + n - part.high) % n;
  auto at = [&](std::size_t k) -> const IPoint& {
    return pts[forward ? (part.low + k) % n : (part.low + n - k % n) % n];
  };
  // First k in [1, len] with y(k) ≥ y.
  std::size_t lo = 1;
  std::size_t hi = len;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid).y >= y) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const IPoint& q = at(lo);
  const IPoint& p = at(lo - 1);
  if (q.y == p.y) return static_cast<double>(q.x);
  return static_cast<double>(p.x) + static_cast<double>(y - p.y) *
                                        static_cast<double>(q.x - p.x) /
                                        static_cast<double>(q.y - p.y);
}

// The sums A ⊕ (−B) of the footprints of two items in two turns: made on first use and kept
// for the rest of the nest while they fit the cache (then made anew at each use).
class SumCache {
 public:
  explicit SumCache(const Job& job)
      : job_(job), n_(job.items.size()), index_(n_ * 4 * n_ * 4, -1) {}

  const Sum& get(std::size_t fixed, int fixed_turn, std::size_t moving, int moving_turn) {
    const std::size_t key =
        ((fixed * 4 + static_cast<std::size_t>(fixed_turn)) * n_ + moving) * 4 +
        static_cast<std::size_t>(moving_turn);
    if (index_[key] >= 0) return store_[static_cast<std::size_t>(index_[key])];
    const Footprint& a = job_.items[fixed].turns[static_cast<std::size_t>(fixed_turn)].fp;
    const Footprint& b = job_.items[moving].turns[static_cast<std::size_t>(moving_turn)].neg;
    Sum sum;
    std::size_t points = 0;
    for (const Part& pa : a.parts) {
      for (const Part& pb : b.parts) {
        sum.parts.push_back(sum_part(pa, pb));
        points += sum.parts.back().points.size();
      }
    }
    sum.box = Box{a.box.min_x + b.box.min_x, a.box.min_y + b.box.min_y,
                  a.box.max_x + b.box.max_x, a.box.max_y + b.box.max_y};
    if (points_ + points > MAX_CACHED_POINTS) {
      spare_ = std::move(sum);
      return spare_;
    }
    points_ += points;
    index_[key] = static_cast<std::int32_t>(store_.size());
    store_.push_back(std::move(sum));
    return store_.back();
  }

 private:
  static constexpr std::size_t MAX_CACHED_POINTS = std::size_t{1} << 21;  // 32 MiB
  const Job& job_;
  std::size_t n_;
  std::vector<std::int32_t> index_;
  std::deque<Sum> store_;  // stable addresses
  std::size_t points_ = 0;
  Sum spare_;
};

class LineScan {
 public:
  explicit LineScan(const Job& job)
      : job_(job), sums_(job), rail_index_(job.items.size() * 2 * job.items.size() * 2, -1) {}

  // Pieces looked at and stretches made so far: the measure of the search's effort.
  std::uint64_t work() const { return work_; }

  // For item `moving` in turn `turn`, the leftmost free offset (≥ x0) along each of `lines`
  // (ascending, distinct offsets across), beside every placed piece. Where that offset is
  // beyond `limit` the answer is only some offset beyond `limit` (the pieces that block
  // nothing up to `limit` are not looked at).
  void leftmost(const std::vector<std::size_t>& placed, const std::vector<Spot>& spots,
                std::size_t moving, int turn, const std::vector<Coord>& lines,
                std::vector<Coord>& out, Coord limit = std::numeric_limits<Coord>::max(),
                Edge moving_edge = Edge::none) {
    work_ += placed.size();
    blocks_.clear();
    const Box& mb = job_.items[moving].turns[static_cast<std::size_t>(turn)].neg.box;
    for (const std::size_t j : placed) {
      const Spot& s = spots[j];
      const Box& fb = job_.items[j].turns[static_cast<std::size_t>(s.turn)].fp.box;
      // Blocks of this piece start at s.tx + fb.min_x + mb.min_x − 1 or later.
      if (s.tx + fb.min_x + mb.min_x - 1 > limit) continue;
      if (moving_edge != Edge::none && s.edge != Edge::none) {
        const Rail r = rail(j, s, moving, turn, moving_edge, lines[0]);
        for (std::int32_t k = 0; k < r.count; ++k) {
          const auto& [lo, hi] = rail_pool_[static_cast<std::size_t>(r.start + k)];
          blocks_.push_back(Block{0, lo + s.tx, hi + s.tx});
        }
        continue;
      }
      if (!crosses(Box{fb.min_x + mb.min_x, fb.min_y + mb.min_y, fb.max_x + mb.max_x,
                       fb.max_y + mb.max_y},
                   s.ty, lines)) {
        continue;
      }
      const Sum& sum = sums_.get(j, s.turn, moving, turn);
      for (const SumPart& part : sum.parts) {
        if (s.tx + part.box.min_x - 1 > limit) continue;
        const auto first = std::upper_bound(lines.begin(), lines.end(), part.box.min_y + s.ty);
        const auto last = std::lower_bound(first, lines.end(), part.box.max_y + s.ty);
        if (last - first > 4) {
          walk(part, s, lines, static_cast<std::size_t>(first - lines.begin()),
               static_cast<std::size_t>(last - lines.begin()));
          continue;
        }
        for (auto it = first; it != last; ++it) {
          const Coord y = *it - s.ty;
          add_block(static_cast<std::size_t>(it - lines.begin()), chain_x(part, y, false),
                    chain_x(part, y, true), s.tx);
        }
      }
    }
    work_ += blocks_.size();
    const std::size_t count = lines.size();
    out.assign(count, job_.x0);
    if (count == 1) {
      std::sort(blocks_.begin(), blocks_.end(),
                [](const Block& a, const Block& b) { return a.lo < b.lo; });
      out[0] = sweep(blocks_.begin(), blocks_.end());
      return;
    }
    // Blocks by line (counting sort), then each line's blocks by their start.
    start_.assign(count + 1, 0);
    for (const Block& b : blocks_) ++start_[b.line + 1];
    for (std::size_t k = 0; k < count; ++k) start_[k + 1] += start_[k];
    sorted_.resize(blocks_.size());
    fill_ = start_;
    for (const Block& b : blocks_) sorted_[fill_[b.line]++] = b;
    for (std::size_t k = 0; k < count; ++k) {
      const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(start_[k]);
      const auto last = sorted_.begin() + static_cast<std::ptrdiff_t>(start_[k + 1]);
      std::sort(first, last, [](const Block& a, const Block& b) { return a.lo < b.lo; });
      out[k] = sweep(first, last);
    }
  }

 private:
  static bool crosses(const Box& box, Coord ty, const std::vector<Coord>& lines) {
    const auto first = std::upper_bound(lines.begin(), lines.end(), box.min_y + ty);
    return first != lines.end() && *first < box.max_y + ty;
  }

  struct Rail {
    std::int32_t start = 0;
    std::int32_t count = 0;
  };

  // The stretches (relative to the fixed piece's offset) that fixed item j, lying on a factory
  // edge, blocks for item `moving` on a factory edge: the same for every pair of spots on those
  // two lines, so made once.
  Rail rail(std::size_t j, const Spot& s, std::size_t moving, int turn, Edge moving_edge,
            Coord ty) {
    const std::size_t n = job_.items.size();
    const std::size_t key = ((j * 2 + (s.edge == Edge::far ? 1 : 0)) * n + moving) * 2 +
                            (moving_edge == Edge::far ? 1 : 0);
    if (rail_index_[key] >= 0) return rails_[static_cast<std::size_t>(rail_index_[key])];
    Rail r;
    r.start = static_cast<std::int32_t>(rail_pool_.size());
    const Sum& sum = sums_.get(j, s.turn, moving, turn);
    const Coord y = ty - s.ty;
    for (const SumPart& part : sum.parts) {
      if (!(part.box.min_y + s.ty < ty && ty < part.box.max_y + s.ty)) continue;
      const double a = chain_x(part, y, false);
      const double b = chain_x(part, y, true);
      rail_pool_.emplace_back(floor_of(std::min(a, b)), ceil_of(std::max(a, b)));
    }
    r.count = static_cast<std::int32_t>(rail_pool_.size()) - r.start;
    rail_index_[key] = static_cast<std::int32_t>(rails_.size());
    rails_.push_back(r);
    return r;
  }

  void add_block(std::size_t line, double a, double b, Coord tx) {
    blocks_.push_back(Block{static_cast<std::uint32_t>(line), floor_of(std::min(a, b)) + tx,
                            ceil_of(std::max(a, b)) + tx});
  }

  // Whole units below and above (the sums' coordinates stay far inside 64 bits).
  static Coord floor_of(double v) {
    const Coord t = static_cast<Coord>(v);
    return static_cast<double>(t) > v ? t - 1 : t;
  }
  static Coord ceil_of(double v) {
    const Coord t = static_cast<Coord>(v);
    return static_cast<double>(t) < v ? t + 1 : t;
  }

  // The blocks of lines [first, last) (all strictly inside the part), walking both chains
  // upwards once.
  void walk(const SumPart& part, const Spot& s, const std::vector<Coord>& lines,
            std::size_t first, std::size_t last) {
    const IPoint* pts = part.points.data();
    const std::size_t n = part.points.size();
    std::size_t fwd = part.low;   // edge fwd → fwd + 1
    std::size_t back = part.low;  // edge back → back − 1
    std::size_t fwd_next = fwd + 1 == n ? 0 : fwd + 1;
    std::size_t back_prev = back == 0 ? n - 1 : back - 1;
    for (std::size_t k = first; k < last; ++k) {
      const Coord y = lines[k] - s.ty;
      while (pts[fwd_next].y < y) {
        fwd = fwd_next;
        fwd_next = fwd + 1 == n ? 0 : fwd + 1;
      }
      while (pts[back_prev].y < y) {
        back = back_prev;
        back_prev = back == 0 ? n - 1 : back - 1;
      }
      add_block(k, x_on(pts[back], pts[back_prev], y), x_on(pts[fwd], pts[fwd_next], y), s.tx);
    }
  }

  static double x_on(const IPoint& p, const IPoint& q, Coord y) {
    if (q.y == p.y) return static_cast<double>(q.x);
    return static_cast<double>(p.x) + static_cast<double>(y - p.y) *
                                          static_cast<double>(q.x - p.x) /
                                          static_cast<double>(q.y - p.y);
  }

  // The leftmost offset ≥ x0 outside every block of one line (blocks sorted by start).
  template <typename It>
  Coord sweep(It first, It last) const {
    Coord x = job_.x0;
    for (auto it = first; it != last && it->lo < x; ++it) x = std::max(x, it->hi);
    return x;
  }

  const Job& job_;
  SumCache sums_;
  std::uint64_t work_ = 0;
  std::vector<std::int32_t> rail_index_;
  std::vector<Rail> rails_;
  std::vector<std::pair<Coord, Coord>> rail_pool_;
  std::vector<Block> blocks_;
  std::vector<Block> sorted_;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> fill_;
};

// The offsets across the roll a piece in this turn may take with its outline within the
// margins (whole units, so the outline stays inside by rounding); false when there is none.
bool offsets_across(const Job& job, const Turned& t, Coord& lo, Coord& hi) {
  if (!(t.h <= job.usable + 1e-9)) return false;
  lo = static_cast<Coord>(std::ceil(job.margin * UNITS - 1e-7));
  hi = static_cast<Coord>(std::floor((job.roll_width - job.margin - t.h) * UNITS + 1e-7));
  return hi >= lo;
}

// splitmix64: a fixed, portable sequence (the standard distributions are not portable).
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return n == 0 ? 0 : static_cast<std::size_t>(z % n);
  }

 private:
  std::uint64_t state_;
};

// Spots already found, by what they depend on: the item, the edge it may take, and the set of
// pieces laid before it with their spots (the rule reads nothing else, and not their order).
// That set is known by two independent 64-bit sums, so two different sets share a key with a
// chance of about 2^-128 per pair. Open addressing; once half full it takes no more.
class SpotMemo {
 public:
  struct Key {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  explicit SpotMemo(std::size_t items) {
    std::size_t slots = 1024;
    while (slots < items * 4096 && slots < (std::size_t{1} << 17)) slots *= 2;
    slots_.resize(slots);
  }

  // The two sums' terms for one laid piece: each field mixed in turn (mix is one-to-one), under
  // two different starting values.
  static Key term(std::size_t item, const Spot& s) {
    auto chain = [&](std::uint64_t h) {
      h = mix(h ^ static_cast<std::uint64_t>(item));
      h = mix(h ^ static_cast<std::uint64_t>(s.turn));
      h = mix(h ^ static_cast<std::uint64_t>(s.tx));
      return mix(h ^ static_cast<std::uint64_t>(s.ty));
    };
    return Key{chain(0x243F6A8885A308D3ULL), chain(0x13198A2E03707344ULL)};
  }

  static Key key(const Key& laid, std::size_t item, Side side) {
    const std::uint64_t v =
        (static_cast<std::uint64_t>(item) << 2) | static_cast<std::uint64_t>(side);
    return Key{mix(laid.a + mix(v ^ 0xA4093822299F31D0ULL)),
               mix(laid.b + mix(v ^ 0x082EFA98EC4E6C89ULL))};
  }

  const Spot* find(const Key& k) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = k.a & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == k) return &slot.spot;
    }
  }

  void put(const Key& k, const Spot& spot) {
    if (2 * (count_ + 1) > slots_.size()) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = k.a & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = Slot{k, spot, true};
    ++count_;
  }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  struct Slot {
    Key key;
    Spot spot;
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

class Placer {
 public:
  explicit Placer(const Job& job) : job_(job), scan_(job), memo_(job.items.size()) {}

  struct Candidate {
    Spot spot;
    double end = std::numeric_limits<double>::infinity();  // units along the roll
    bool better_than(const Candidate& o) const {
      if (end != o.end) return end < o.end;
      if (spot.tx != o.spot.tx) return spot.tx < o.spot.tx;
      return spot.ty < o.spot.ty;
    }
  };

  static Candidate candidate(const Spot& spot, const Turned& t) {
    return Candidate{spot, static_cast<double>(spot.tx) + t.w * UNITS};
  }

  // Lays the genome's items in order; gives the score and the spots (indexed by item). When
  // `base` was laid into `base_spots`, the items both lay first in the same order and on the
  // same terms keep their spots (the rule would give them the same again).
  Score lay(const Genome& g, std::vector<Spot>& spots, const Genome* base = nullptr,
            const std::vector<Spot>* base_spots = nullptr,
            double bound = std::numeric_limits<double>::infinity()) {
    std::size_t kept = 0;
    if (base != nullptr && base_spots != nullptr) {
      spots = *base_spots;
      while (kept < g.order.size() && kept < base->order.size() &&
             g.order[kept] == base->order[kept] &&
             g.side[g.order[kept]] == base->side[g.order[kept]]) {
        ++kept;
      }
    } else {
      spots.assign(job_.items.size(), Spot{});
    }
    spots_ = &spots;
    placed_.clear();
    memo_work_ += g.order.size();
    Score score{0.0, 0.0};
    SpotMemo::Key laid;
    for (std::size_t k = 0; k < g.order.size(); ++k) {
      const std::size_t i = g.order[k];
      const Item& item = job_.items[i];
      if (k >= kept) {
        const Side side = item.required ? g.side[i] : Side::any;
        const SpotMemo::Key key = SpotMemo::key(laid, i, side);
        ++memo_work_;
        const Spot* known = memo_.find(key);
        if (known != nullptr) {
          if (known->turn < 0) return Score{};
          spots[i] = *known;
        } else {
          const Candidate c = item.required ? edge_spot(item, side) : free_spot(item);
          if (!std::isfinite(c.end)) {
            memo_.put(key, Spot{-1, 0, 0, Edge::none});
            return Score{};  // no spot: never the best
          }
          memo_.put(key, c.spot);
          spots[i] = c.spot;
        }
      }
      const Spot& s = spots[i];
      const SpotMemo::Key t = SpotMemo::term(i, s);
      laid.a += t.a;
      laid.b += t.b;
      placed_.push_back(i);
      const double end = static_cast<double>(s.tx) +
                         item.turns[static_cast<std::size_t>(s.turn)].w * UNITS;
      score.length = std::max(score.length, end);
      if (score.length > bound) return Score{};  // longer already: the caller refuses it
      score.sum += end;
    }
    return score;
  }

 private:
  Candidate edge_spot(const Item& item, Side side) {
    Candidate best;
    for (const Edge edge : {Edge::near, Edge::far}) {
      if ((side == Side::near && edge == Edge::far) || (side == Side::far && edge == Edge::near)) {
        continue;
      }
      const int turn = edge == Edge::near ? item.orient : (item.orient + 2) % 4;
      const Turned& t = item.turns[static_cast<std::size_t>(turn)];
      const Coord ty = edge == Edge::near
                           ? job_.near_ty
                           : std::llround((job_.roll_width - job_.margin - t.h) * UNITS);
      lines_.assign(1, ty);
      scan_.leftmost(placed_, spots_ref(), item_index(item), turn, lines_, xs_, limit_of(best, t),
                     edge);
      const Candidate c = candidate(Spot{turn, xs_[0], ty, edge}, t);
      if (c.better_than(best)) best = c;
    }
    return best;
  }

  Candidate free_spot(const Item& item) {
    Candidate best;
    for (int turn = 0; turn < 4; ++turn) {
      const Turned& t = item.turns[static_cast<std::size_t>(turn)];
      Coord lo = 0;
      Coord hi = 0;
      if (!across(t, lo, hi)) continue;
      lines_.clear();
      for (Coord y = lo; y < hi; y += LINE_STEP) lines_.push_back(y);
      lines_.push_back(hi);
      // Lines where the piece just rests against a placed one, above or below.
      for (const std::size_t j : placed_) {
        const Spot& s = (*spots_)[j];
        const Footprint& a = job_.items[j].turns[static_cast<std::size_t>(s.turn)].fp;
        for (const Coord y : {a.box.min_y + t.neg.box.min_y + s.ty,
                              a.box.max_y + t.neg.box.max_y + s.ty}) {
          if (y > lo && y < hi) lines_.push_back(y);
        }
      }
      std::sort(lines_.begin(), lines_.end());
      lines_.erase(std::unique(lines_.begin(), lines_.end()), lines_.end());
      try_lines(item, turn, t, best);
    }
    // Refine around the best line found.
    if (best.spot.edge == Edge::none && std::isfinite(best.end)) {
      const int turn = best.spot.turn;
      const Turned& t = item.turns[static_cast<std::size_t>(turn)];
      Coord lo = 0;
      Coord hi = 0;
      across(t, lo, hi);
      const Coord centre = best.spot.ty;
      lines_.clear();
      for (Coord d = -LINE_STEP + FINE_STEP; d < LINE_STEP; d += FINE_STEP) {
        const Coord y = centre + d;
        if (d != 0 && y >= lo && y <= hi) lines_.push_back(y);
      }
      if (!lines_.empty()) try_lines(item, turn, t, best);
    }
    return best;
  }

  bool across(const Turned& t, Coord& lo, Coord& hi) const { return offsets_across(job_, t, lo, hi); }

  // The largest offset along the roll at which the piece in this turn could still end no later
  // than the best spot so far.
  static Coord limit_of(const Candidate& best, const Turned& t) {
    if (!std::isfinite(best.end)) return std::numeric_limits<Coord>::max();
    return static_cast<Coord>(std::floor(best.end - t.w * UNITS));
  }

  void try_lines(const Item& item, int turn, const Turned& t, Candidate& best) {
    scan_.leftmost(placed_, spots_ref(), item_index(item), turn, lines_, xs_, limit_of(best, t));
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      const Candidate c = candidate(Spot{turn, xs_[k], lines_[k], Edge::none}, t);
      if (c.better_than(best)) best = c;
    }
  }

  const std::vector<Spot>& spots_ref() const { return *spots_; }

 public:
  std::uint64_t work() const { return scan_.work() + memo_work_; }

 private:
  std::size_t item_index(const Item& item) const {
    return static_cast<std::size_t>(&item - job_.items.data());
  }

  const Job& job_;
  std::uint64_t memo_work_ = 0;
  std::vector<std::size_t> placed_;
  std::vector<Coord> lines_;
  std::vector<Coord> xs_;
  LineScan scan_;
  SpotMemo memo_;
  const std::vector<Spot>* spots_ = nullptr;
};

// Geometry the tight nest can work with: finite, no farther out than MAX_COORDINATE_IN (so
// turning it cannot overflow), no larger than MAX_EXTENT_IN.
bool workable(const Polylines& segs) {
  for (const Polyline& line : segs) {
    for (const Point& p : line) {
      if (!(std::fabs(p.x) <= MAX_COORDINATE_IN) || !(std::fabs(p.y) <= MAX_COORDINATE_IN)) {
        return false;
      }
    }
  }
  const Bounds b = bounds(segs);
  return b.width() <= MAX_EXTENT_IN && b.height() <= MAX_EXTENT_IN;
}

double footprint_area(const Footprint& f) {
  double a = 0.0;
  for (const Part& p : f.parts) a += tight::area2(p.points) / 2.0;
  return a;
}

// The items of the job, or nothing when the tight nest cannot run on these pieces.
bool build_job(const NestPieces& pieces, const NestResult& standard,
               const std::vector<std::size_t>& input_index, double roll_width, double margin,
               Job& job) {
  job.roll_width = roll_width;
  job.margin = margin;
  job.usable = roll_width - 2.0 * margin;
  job.x0 = static_cast<Coord>(std::ceil(margin * UNITS - 1e-7));
  job.near_ty = std::llround(margin * UNITS);
  job.items.resize(pieces.size());
  for (std::size_t k = 0; k < standard.placed.size(); ++k) {
    const PlacedPiece& p = standard.placed[k];
    Item& item = job.items[input_index[k]];
    item.input = input_index[k];
    item.required = p.sill != Sill::inner;
    const int rotation = p.sill == Sill::factory_b ? p.rotation + 180 : p.rotation;
    item.orient = (rotation / 90) % 4;
  }
  const tight::FootprintRule rule{NEST_PIECE_GAP / 2.0 * UNITS + RESERVE_UNITS,
                                  ARC_TOLERANCE_UNITS, SIMPLIFY_UNITS, CONCAVE_DEPTH_UNITS,
                                  MAX_PART_VERTICES};
  for (Item& item : job.items) {
    const Polylines& segs = pieces[item.input].segments;
    if (!workable(segs)) return false;
    for (int k = 0; k < 4; ++k) {
      Turned& t = item.turns[static_cast<std::size_t>(k)];
      t.geometry = rotate_piece(segs, 90.0 * k);
      if (!workable(t.geometry)) return false;
      const Bounds b = bounds(t.geometry);
      t.w = b.width();
      t.h = b.height();
    }
    const Turned& t0 = item.turns[0];
    const Footprint f0 = tight::make_footprint(t0.geometry, rule);
    const Coord w0 = std::llround(t0.w * UNITS);
    const Coord h0 = std::llround(t0.h * UNITS);
    for (int k = 0; k < 4; ++k) {
      Turned& t = item.turns[static_cast<std::size_t>(k)];
      t.fp = tight::turn_footprint(f0, k, w0, h0);
      t.neg = tight::negate_footprint(t.fp);
    }
    item.area = footprint_area(f0);
    if (item.required) {
      item.overflow = item.turns[static_cast<std::size_t>(item.orient)].h > job.usable + 1e-9;
    } else {
      item.overflow = true;
      for (const Turned& t : item.turns) {
        Coord lo = 0;
        Coord hi = 0;
        if (offsets_across(job, t, lo, hi)) item.overflow = false;
      }
    }
  }
  return true;
}

std::vector<Genome> fixed_orders(const Job& job) {
  std::vector<std::size_t> base;
  for (std::size_t i = 0; i < job.items.size(); ++i) {
    if (!job.items[i].overflow) base.push_back(i);
  }
  auto width = [&](std::size_t i) {
    const Item& it = job.items[i];
    return it.turns[static_cast<std::size_t>(it.orient)].w;
  };
  auto height = [&](std::size_t i) {
    const Item& it = job.items[i];
    return it.turns[static_cast<std::size_t>(it.orient)].h;
  };
  auto area = [&](std::size_t i) { return job.items[i].area; };
  auto required_first = [&](auto key) {
    return [&, key](std::size_t a, std::size_t b) {
      if (job.items[a].required != job.items[b].required) return job.items[a].required;
      return key(a) > key(b);
    };
  };
  std::vector<Genome> out;
  auto add = [&](auto less) {
    Genome g{base, std::vector<Side>(job.items.size(), Side::any)};
    std::stable_sort(g.order.begin(), g.order.end(), less);
    out.push_back(std::move(g));
  };
  add([&](std::size_t a, std::size_t b) { return area(a) > area(b); });
  add(required_first(area));
  add(required_first(width));
  add([&](std::size_t a, std::size_t b) { return width(a) > width(b); });
  add([&](std::size_t a, std::size_t b) { return height(a) > height(b); });
  return out;
}

// One change to a genome: swap two items, move one, or bind a required item to an edge.
void mutate(Genome& g, const Job& job, Draw& draw) {
  const std::size_t n = g.order.size();
  const std::size_t kind = draw.below(3);
  if (kind == 0 && n >= 2) {
    const std::size_t a = draw.below(n);
    const std::size_t b = draw.below(n);
    std::swap(g.order[a], g.order[b]);
  } else if (kind == 1 && n >= 2) {
    const std::size_t from = draw.below(n);
    const std::size_t to = draw.below(n);
    const std::size_t item = g.order[from];
    g.order.erase(g.order.begin() + static_cast<std::ptrdiff_t>(from));
    g.order.insert(g.order.begin() + static_cast<std::ptrdiff_t>(to), item);
  } else if (n >= 1) {
    const std::size_t item = g.order[draw.below(n)];
    if (job.items[item].required) {
      g.side[item] = static_cast<Side>((static_cast<int>(g.side[item]) + 1 + draw.below(2)) % 3);
    } else if (n >= 2) {
      const std::size_t a = draw.below(n);
      std::swap(g.order[a], g.order[(a + 1) % n]);
    }
  }
}

// The local search: from the best fixed order, one change at a time (mutate), each laid again
// from the first item it touches. A change is taken unless it lengthens the nest by more than a
// threshold that starts at WALK_THRESHOLD of the nest's length and falls to nothing as the
// walk's share of the work is spent (so the walk can leave a plateau early on, and only
// shortens at the end); the best nest seen is kept.
void walk(const Job& job, Placer& placer, Genome& best_genome, Score& best,
          std::vector<Spot>& best_spots) {
  Draw draw(SEED);
  Genome current = best_genome;
  Score current_score = best;
  std::vector<Spot> current_spots = best_spots;
  std::vector<Spot> spots;
  const std::uint64_t start = placer.work();
  const std::uint64_t end = std::max(start, WALK_WORK);
  const double span = static_cast<double>(std::max<std::uint64_t>(end - start, 1));
  const double threshold = WALK_THRESHOLD * best.length;
  while (placer.work() < end) {
    const double left = 1.0 - static_cast<double>(placer.work() - start) / span;
    const double bound = current_score.length + threshold * std::max(0.0, left);
    Genome trial = current;
    mutate(trial, job, draw);
    const Score s = placer.lay(trial, spots, &current, &current_spots, bound);
    if (s.length > bound) continue;
    current = std::move(trial);
    current_score = s;
    current_spots = spots;
    if (s < best) {
      best = s;
      best_genome = current;
      best_spots = spots;
    }
  }
}

// Then every single change to the best nest in a fixed sequence (swap two items, move one to
// another place, bind a required item to another edge), taking each that shortens it (by length,
// then by the sum of the ends), until none does or the work is spent.
void polish(const Job& job, Placer& placer, Genome& best_genome, Score& best,
            std::vector<Spot>& best_spots) {
  const std::size_t n = best_genome.order.size();
  std::vector<Spot> spots;
  auto attempt = [&](Genome&& trial) {
    const Score s = placer.lay(trial, spots, &best_genome, &best_spots, best.length);
    if (!(s < best)) return false;
    best = s;
    best_genome = std::move(trial);
    best_spots = spots;
    return true;
  };
  bool improved = true;
  while (improved && placer.work() < SEARCH_WORK) {
    improved = false;
    for (std::size_t a = 0; a < n && !improved && placer.work() < SEARCH_WORK; ++a) {
      const std::size_t item = best_genome.order[a];
      if (job.items[item].required) {
        for (int k = 1; k <= 2 && !improved; ++k) {
          Genome trial = best_genome;
          trial.side[item] = static_cast<Side>((static_cast<int>(trial.side[item]) + k) % 3);
          improved = attempt(std::move(trial));
        }
      }
      for (std::size_t b = 0; b < n && !improved && placer.work() < SEARCH_WORK; ++b) {
        if (b == a) continue;
        if (b > a) {
          Genome trial = best_genome;
          std::swap(trial.order[a], trial.order[b]);
          improved = attempt(std::move(trial));
          if (improved) break;
        }
        Genome trial = best_genome;
        trial.order.erase(trial.order.begin() + static_cast<std::ptrdiff_t>(a));
        trial.order.insert(trial.order.begin() + static_cast<std::ptrdiff_t>(b), item);
        improved = attempt(std::move(trial));
      }
    }
  }
}

PlacedPiece placed_piece(const NestPieces& pieces, const Job& job, const Item& item,
                         const Spot& s) {
  const Turned& t = item.turns[static_cast<std::size_t>(s.turn)];
  const double x = static_cast<double>(s.tx) / UNITS;
  double y = static_cast<double>(s.ty) / UNITS;
  if (s.edge == Edge::near) y = job.margin;
  if (s.edge == Edge::far) y = job.roll_width - job.margin - t.h;
  PlacedPiece p;
  p.name = pieces[item.input].name;
  p.rotation = 90 * s.turn;
  p.segments = transform_segments(t.geometry, 100.0, x, y, 0.0);
  p.w = t.w;
  p.h = t.h;
  p.sill_required = item.required;
  const bool as_oriented = s.turn == item.orient;
  const bool turned_over = s.turn == (item.orient + 2) % 4;
  if (s.edge == Edge::near || (as_oriented && std::fabs(y - job.margin) < 1e-6)) {
    p.sill = Sill::factory_a;
  } else if (s.edge == Edge::far ||
             (turned_over &&
              std::fabs(y + t.h - (job.roll_width - job.margin)) < 1e-6)) {
    p.sill = Sill::factory_b;
  } else {
    p.sill = Sill::inner;
  }
  return p;
}

}  // namespace

NestResult nest_tight(const NestPieces& pieces, double roll_width, double margin) {
  std::vector<std::size_t> input_index;
  NestResult standard = _nest_factory_edge_indexed(pieces, roll_width, margin, input_index);
  standard.mode = NestMode::standard;
  standard.standard_used = standard.used;
  if (pieces.empty() || pieces.size() > NEST_TIGHT_MAX_PIECES || !std::isfinite(roll_width) ||
      !std::isfinite(margin) || margin < 0.0 || roll_width > MAX_EXTENT_IN ||
      !(roll_width - 2.0 * margin > 0.0)) {
    return standard;
  }
  Job job;
  try {
    if (!build_job(pieces, standard, input_index, roll_width, margin, job)) return standard;
  } catch (const ClipperLib::clipperException&) {
    return standard;
  }

  // Search.
  Placer placer(job);
  std::vector<Spot> spots;
  Genome best_genome;
  Score best;
  std::vector<Spot> best_spots;
  std::vector<Genome> orders = fixed_orders(job);
  for (std::size_t k = 0; k < orders.size(); ++k) {
    if (k > 0 && placer.work() >= SEARCH_WORK) break;
    const Score s = placer.lay(orders[k], spots);
    if (s < best) {
      best = s;
      best_genome = std::move(orders[k]);
      best_spots = spots;
    }
  }
  if (best_genome.order.size() >= 2 && std::isfinite(best.length)) {
    walk(job, placer, best_genome, best, best_spots);
    polish(job, placer, best_genome, best, best_spots);
  }
  if (!std::isfinite(best.length)) return standard;

  // The nest: laid pieces in roll order, then every overflowing piece alone after them.
  NestResult result;
  result.mode = NestMode::tight;
  result.standard_used = standard.used;
  std::vector<std::size_t> laid = best_genome.order;
  std::sort(laid.begin(), laid.end(), [&](std::size_t a, std::size_t b) {
    const Spot& sa = best_spots[a];
    const Spot& sb = best_spots[b];
    if (sa.tx != sb.tx) return sa.tx < sb.tx;
    return sa.ty < sb.ty;
  });
  double end = margin;
  for (const std::size_t i : laid) {
    PlacedPiece p = placed_piece(pieces, job, job.items[i], best_spots[i]);
    end = std::max(end, bounds(p.segments).min_x + p.w);
    result.placed.push_back(std::move(p));
  }
  double feed = result.placed.empty() ? margin : end + margin;
  for (std::size_t k = 0; k < standard.placed.size(); ++k) {
    if (!job.items[input_index[k]].overflow) continue;
    PlacedPiece p = standard.placed[k];
    p.segments = transform_segments(p.segments, 100.0, feed, margin, 0.0);
    feed += p.w + margin;
    result.placed.push_back(std::move(p));
  }
  result.used = feed;
  if (!(result.used < standard.used)) return standard;
  return result;
}

}  // namespace vm::cutter
