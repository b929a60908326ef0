#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "cutter_core/errors.h"
#include "cutter_core/nest.h"
#include "cutter_core/nest_footprint.h"
#include "nest_kits.h"

namespace vm::cutter {
namespace {

// ---- An independent check of a nest: plain segment geometry, nothing from the engine. ----

double point_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

double orient(Point a, Point b, Point c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double segment_segment(Point a, Point b, Point c, Point d) {
  const double d1 = orient(c, d, a);
  const double d2 = orient(c, d, b);
  const double d3 = orient(a, b, c);
  const double d4 = orient(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
    return 0.0;  // they cross
  }
  return std::min({point_segment(a, c, d), point_segment(b, c, d), point_segment(c, a, b),
                   point_segment(d, a, b)});
}

bool is_closed(const Polyline& line) {
  return line.size() >= 4 && std::hypot(line.front().x - line.back().x,
                                        line.front().y - line.back().y) < 1e-9;
}

// Even-odd ray cast against a closed polyline.
bool inside(Point p, const Polyline& ring) {
  bool in = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point a = ring[i];
    const Point b = ring[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      in = !in;
    }
  }
  return in;
}

// The distance between two pieces' cut lines; 0 when one lies inside a closed outline of the
// other. Only segments whose boxes come within `reach` are measured (farther is reported as
// `reach`).
double outline_distance(const Polylines& a, const Polylines& b, double reach) {
  for (const Polyline& ring : b) {
    if (!is_closed(ring)) continue;
    for (const Polyline& line : a) {
      for (const Point& p : line) {
        if (inside(p, ring)) return 0.0;
      }
    }
  }
  for (const Polyline& ring : a) {
    if (!is_closed(ring)) continue;
    for (const Polyline& line : b) {
      for (const Point& p : line) {
        if (inside(p, ring)) return 0.0;
      }
    }
  }
  double best = reach;
  for (const Polyline& la : a) {
    for (std::size_t i = 0; i + 1 < la.size(); ++i) {
      const Point p = la[i];
      const Point q = la[i + 1];
      const double x0 = std::min(p.x, q.x) - reach;
      const double x1 = std::max(p.x, q.x) + reach;
      const double y0 = std::min(p.y, q.y) - reach;
      const double y1 = std::max(p.y, q.y) + reach;
      for (const Polyline& lb : b) {
        for (std::size_t j = 0; j + 1 < lb.size(); ++j) {
          const Point r = lb[j];
          const Point s = lb[j + 1];
          if (std::max(r.x, s.x) < x0 || std::min(r.x, s.x) > x1 || std::max(r.y, s.y) < y0 ||
              std::min(r.y, s.y) > y1) {
            continue;
          }
          best = std::min(best, segment_segment(p, q, r, s));
        }
      }
    }
  }
  return best;
}

Bounds box(const PlacedPiece& p) { return bounds(p.segments); }

// The placed geometry is the input turned by `rotation` (a quarter turn, never mirrored) and
// shifted: point for point within 1e-6 in.
void expect_turned_copy(const PlacedPiece& p, const Polylines& input) {
  ASSERT_TRUE(p.rotation == 0 || p.rotation == 90 || p.rotation == 180 || p.rotation == 270)
      << p.name << " " << p.rotation;
  const Polylines turned = rotate_piece(input, p.rotation);
  const Bounds b = box(p);
  ASSERT_EQ(turned.size(), p.segments.size()) << p.name;
  double worst = 0.0;
  for (std::size_t i = 0; i < turned.size(); ++i) {
    ASSERT_EQ(turned[i].size(), p.segments[i].size()) << p.name;
    for (std::size_t k = 0; k < turned[i].size(); ++k) {
      worst = std::max(worst, std::hypot(turned[i][k].x + b.min_x - p.segments[i][k].x,
                                         turned[i][k].y + b.min_y - p.segments[i][k].y));
    }
  }
  EXPECT_LT(worst, 1e-6) << p.name;
  EXPECT_NEAR(p.w, b.width(), 1e-9) << p.name;
  EXPECT_NEAR(p.h, b.height(), 1e-9) << p.name;
}

struct Check {
  const NestPieces& pieces;
  double roll_width;
  double margin;
};

// Everything a tight nest promises, checked against the pieces and the standard nest.
void expect_sound_tight_nest(const Check& c, const NestResult& tight) {
  const NestResult standard = nest_aabb(c.pieces, c.roll_width, c.margin);
  std::map<std::string, const NestPiece*> input;
  for (const NestPiece& p : c.pieces) input[p.name] = &p;
  ASSERT_EQ(input.size(), c.pieces.size()) << "the check needs unique names";

  // Never longer; the standard nest itself when not shorter.
  EXPECT_EQ(tight.standard_used, standard.used);
  EXPECT_LE(tight.used, standard.used);
  if (tight.mode == NestMode::standard) {
    EXPECT_EQ(tight.used, standard.used);
    ASSERT_EQ(tight.placed.size(), standard.placed.size());
    for (std::size_t i = 0; i < standard.placed.size(); ++i) {
      EXPECT_EQ(tight.placed[i].name, standard.placed[i].name);
      EXPECT_EQ(tight.placed[i].segments, standard.placed[i].segments);
    }
    return;
  }
  EXPECT_LT(tight.used, standard.used);

  // Every piece once, turned and shifted only.
  ASSERT_EQ(tight.placed.size(), c.pieces.size());
  std::map<std::string, const PlacedPiece*> placed;
  for (const PlacedPiece& p : tight.placed) {
    ASSERT_TRUE(input.count(p.name)) << p.name;
    ASSERT_TRUE(placed.emplace(p.name, &p).second) << "twice: " << p.name;
    expect_turned_copy(p, input[p.name]->segments);
  }

  // Within the margins; the used length is the last end plus the margin.
  const double far_edge = c.roll_width - c.margin;
  const double usable = c.roll_width - 2 * c.margin;
  double end = 0.0;
  for (const PlacedPiece& p : tight.placed) {
    const Bounds b = box(p);
    EXPECT_GE(b.min_x, c.margin - 1e-9) << p.name;
    end = std::max(end, b.max_x);
    if (p.h > usable + 1e-9) continue;  // overflow, reported by the caller
    EXPECT_GE(b.min_y, c.margin - 1e-9) << p.name;
    EXPECT_LE(b.max_y, far_edge + 1e-9) << p.name;
  }
  EXPECT_NEAR(tight.used, end + c.margin, 1e-6);

  // The gap between any two outlines.
  for (std::size_t i = 0; i < tight.placed.size(); ++i) {
    const Bounds bi = box(tight.placed[i]);
    for (std::size_t j = i + 1; j < tight.placed.size(); ++j) {
      const Bounds bj = box(tight.placed[j]);
      if (bi.max_x + NEST_PIECE_GAP < bj.min_x || bj.max_x + NEST_PIECE_GAP < bi.min_x ||
          bi.max_y + NEST_PIECE_GAP < bj.min_y || bj.max_y + NEST_PIECE_GAP < bi.min_y) {
        continue;
      }
      EXPECT_GE(outline_distance(tight.placed[i].segments, tight.placed[j].segments, 1.0),
                NEST_PIECE_GAP)
          << tight.placed[i].name << " / " << tight.placed[j].name;
    }
  }

  // Every sill the standard nest puts on a factory edge lies on one here, within 0.01 in: the
  // piece as the standard orients it on the near edge, or turned over onto the far edge.
  for (const PlacedPiece& s : standard.placed) {
    // A hand move may turn exactly the pieces the standard nest does not put on an edge.
    EXPECT_EQ(placed.at(s.name)->sill_required, s.sill != Sill::inner) << s.name;
    if (s.sill == Sill::inner) continue;
    const PlacedPiece& t = *placed.at(s.name);
    const int oriented = s.sill == Sill::factory_b ? (s.rotation + 180) % 360 : s.rotation;
    const Bounds b = box(t);
    if (t.rotation == oriented) {
      EXPECT_NEAR(b.min_y, c.margin, 0.01) << s.name;
      EXPECT_EQ(t.sill, Sill::factory_a) << s.name;
    } else {
      EXPECT_EQ(t.rotation, (oriented + 180) % 360) << s.name;
      EXPECT_NEAR(b.max_y, far_edge, 0.01) << s.name;
      EXPECT_EQ(t.sill, Sill::factory_b) << s.name;
    }
  }
}

// ---- The bench set: the sample kits and the generated kits at 40 and 60 in. ----

struct BenchCase {
  std::string kit;  // a sample kit id, or "generated-N"
  double roll_width;
};

void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.kit << " at " << c.roll_width << " in"; }

NestPieces bench_pieces(const std::string& kit) {
  if (kit.rfind("generated-", 0) == 0) {
    return testing::generated_kit(std::stoi(kit.substr(10)));
  }
  return testing::sample_kit(VM_SOURCE_ROOT, kit);
}

std::vector<BenchCase> bench_cases() {
  std::vector<BenchCase> cases;
  for (const double w : {40.0, 60.0}) {
    for (const std::string& id : testing::sample_kit_ids()) cases.push_back({id, w});
    for (const int n : testing::generated_kit_sizes()) {
      cases.push_back({"generated-" + std::to_string(n), w});
    }
  }
  return cases;
}

class NestTightBench : public ::testing::TestWithParam<BenchCase> {};

TEST_P(NestTightBench, KeepsGapMarginsAndFactoryEdgesAndIsNeverLonger) {
  const BenchCase& bc = GetParam();
  const NestPieces pieces = bench_pieces(bc.kit);
  const NestResult tight = nest_tight(pieces, bc.roll_width, NEST_DEFAULT_MARGIN);
  expect_sound_tight_nest({pieces, bc.roll_width, NEST_DEFAULT_MARGIN}, tight);
  if (bc.kit.rfind("sample-", 0) == 0) {
    // The sample kits all gain from true outlines (by 14 to 44 % when this was written).
    EXPECT_EQ(tight.mode, NestMode::tight);
    EXPECT_LT(tight.used, 0.9 * tight.standard_used);
  }
}

INSTANTIATE_TEST_SUITE_P(BenchSet, NestTightBench, ::testing::ValuesIn(bench_cases()),
                         [](const ::testing::TestParamInfo<BenchCase>& info) {
                           std::string name = info.param.kit + "_" +
                                              std::to_string(static_cast<int>(info.param.roll_width));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---- Determinism, the never-longer rule, degenerate inputs. ----

void expect_same(const NestResult& a, const NestResult& b) {
  EXPECT_EQ(a.used, b.used);
  EXPECT_EQ(a.standard_used, b.standard_used);
  EXPECT_EQ(a.mode, b.mode);
  ASSERT_EQ(a.placed.size(), b.placed.size());
  for (std::size_t i = 0; i < a.placed.size(); ++i) {
    EXPECT_EQ(a.placed[i].name, b.placed[i].name);
    EXPECT_EQ(a.placed[i].rotation, b.placed[i].rotation);
    EXPECT_EQ(a.placed[i].segments, b.placed[i].segments);  // bit for bit
    EXPECT_EQ(a.placed[i].w, b.placed[i].w);
    EXPECT_EQ(a.placed[i].h, b.placed[i].h);
    EXPECT_EQ(a.placed[i].sill, b.placed[i].sill);
  }
}

TEST(NestTight, SameInputGivesTheSameNest) {
  for (const BenchCase& bc : {BenchCase{"sample-sedan-2020", 60.0}, BenchCase{"generated-20", 40.0}}) {
    const NestResult first = nest_tight(bench_pieces(bc.kit), bc.roll_width);
    const NestResult again = nest_tight(bench_pieces(bc.kit), bc.roll_width);
    SCOPED_TRACE(bc.kit);
    expect_same(first, again);
  }
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

Polylines rect(double w, double h) { return {{{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}}}; }

TEST(NestTight, FarEdgeTakesAPieceTurnedOverWhereTheStandardNestOpensASlice) {
  // The standard nest: P near, Q turned over far, R alone in a second slice (41.5 in). Here R
  // follows Q along the far edge, turned over too, and the nest ends with P's slice.
  const NestPieces pieces{{"P", rect(30, 20)}, {"Q", rect(25, 15)}, {"R", rect(10, 5)}};
  const NestResult r = nest_tight(pieces, 40.0, 0.5);
  expect_sound_tight_nest({pieces, 40.0, 0.5}, r);
  EXPECT_EQ(r.mode, NestMode::tight);
  EXPECT_EQ(r.standard_used, 41.5);
  EXPECT_GT(r.used, 25.5 + NEST_PIECE_GAP + 10 + 0.5);
  EXPECT_LT(r.used, 25.5 + 0.25 + 10 + 0.5);
  const auto it = std::find_if(r.placed.begin(), r.placed.end(),
                               [](const PlacedPiece& p) { return p.name == "R"; });
  ASSERT_NE(it, r.placed.end());
  EXPECT_EQ(it->sill, Sill::factory_b);
  EXPECT_EQ(it->rotation, 180);
}

TEST(NestTight, NotShorterGivesTheStandardNest) {
  struct Case {
    std::string what;
    NestPieces pieces;
    double roll_width;
  };
  const std::vector<Case> cases{
      {"one piece", {{"A", rect(10, 5)}}, 40.0},
      {"two boxes filling one slice", {{"a", rect(8, 19)}, {"b", rect(8, 19)}}, 40.0},
      {"a roll no wider than its margins", {{"a", rect(8, 5)}, {"b", rect(3, 2)}}, 1.0},
      {"a point that is not a number",
       {{"a", rect(8, 5)}, {"b", {{{0, 0}, {std::nan(""), 1}, {2, 2}}}}},
       40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NestResult r = nest_tight(c.pieces, c.roll_width, 0.5);
    const NestResult s = nest_aabb(c.pieces, c.roll_width, 0.5);
    EXPECT_EQ(r.mode, NestMode::standard);
    EXPECT_TRUE(same_number(r.used, s.used)) << r.used << " " << s.used;
    EXPECT_TRUE(same_number(r.standard_used, s.used));
    ASSERT_EQ(r.placed.size(), s.placed.size());
    for (std::size_t i = 0; i < s.placed.size(); ++i) {
      EXPECT_EQ(r.placed[i].name, s.placed[i].name);
      EXPECT_EQ(r.placed[i].sill, s.placed[i].sill);
    }
  }
}

TEST(NestTight, NoPiecesAndPiecesWithoutPoints) {
  const NestResult empty = nest_tight({}, 40.0);
  EXPECT_TRUE(empty.placed.empty());
  EXPECT_EQ(empty.used, 0.0);
  EXPECT_EQ(empty.standard_used, 0.0);
  EXPECT_EQ(empty.mode, NestMode::standard);
  EXPECT_THROW(nest_tight({{"A", {}}}, 40.0), CutterError);
}

TEST(NestTight, PieceWiderThanTheRollGoesLastAtTheNearMarginSticksOut) {
  NestPieces pieces = testing::generated_kit(10);
  pieces.push_back({"HUGE", rect(45, 45)});
  const NestResult r = nest_tight(pieces, 40.0, 0.5);
  expect_sound_tight_nest({pieces, 40.0, 0.5}, r);
  ASSERT_EQ(r.mode, NestMode::tight);
  const PlacedPiece& last = r.placed.back();
  EXPECT_EQ(last.name, "HUGE");
  EXPECT_EQ(last.sill, Sill::factory_a);
  const Bounds b = box(last);
  EXPECT_DOUBLE_EQ(b.min_y, 0.5);
  EXPECT_GT(b.max_y, 40.0);
  double others_end = 0.0;
  for (std::size_t i = 0; i + 1 < r.placed.size(); ++i) {
    others_end = std::max(others_end, box(r.placed[i]).max_x);
  }
  EXPECT_DOUBLE_EQ(b.min_x, others_end + 0.5);
  EXPECT_DOUBLE_EQ(r.used, b.max_x + 0.5);
}

TEST(NestTight, OpenStrokesAndFramesKeepTheGapToo) {
  // A frame (outline and a hole), an open hook, a lone stroke and small boxes that would fit in
  // the hole or the hook: none may come closer than the gap to a cut line or sit in the frame.
  NestPieces pieces{
      {"FRAME", {{{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}}, {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}}}},
      {"HOOK", {{{0, 0}, {0, 12}, {12, 12}, {12, 2}}}},
      {"STROKE", {{{0, 0}, {30, 1}}}},
  };
  for (int i = 0; i < 8; ++i) pieces.push_back({"BOX " + std::to_string(i), rect(4, 3)});
  const NestResult r = nest_tight(pieces, 40.0, 0.5);
  expect_sound_tight_nest({pieces, 40.0, 0.5}, r);
}

// ---- The integer geometry under the tight nest. ----

using tight::Convex;
using tight::IPoint;

double area(const std::vector<IPoint>& poly) { return tight::area2(poly) / 2.0; }

TEST(NestFootprint, ConvexSumIsTheHullOfAllPairwiseSums) {
  const Convex a{{0, 0}, {40, 0}, {50, 30}, {10, 20}};
  const Convex b{{0, 0}, {10, -5}, {20, 10}, {-5, 15}};
  std::vector<IPoint> all;
  for (const IPoint& p : a) {
    for (const IPoint& q : b) all.push_back({p.x + q.x, p.y + q.y});
  }
  const Convex hull = tight::convex_hull(all);
  Convex sum = tight::minkowski_sum(a, b);
  ASSERT_EQ(sum.size(), hull.size());
  const auto first = std::min_element(sum.begin(), sum.end(), [](IPoint p, IPoint q) {
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  });
  std::rotate(sum.begin(), first, sum.end());
  EXPECT_EQ(sum, hull);
}

TEST(NestFootprint, ConcavePolygonSplitsIntoConvexPartsOfTheSameArea) {
  const std::vector<std::vector<IPoint>> polygons{
      {{0, 0}, {100, 0}, {100, 40}, {50, 40}, {50, 100}, {0, 100}},                      // L
      {{0, 0}, {90, 0}, {90, 60}, {70, 20}, {50, 60}, {30, 20}, {10, 60}, {0, 60}},  // comb
  };
  for (const auto& poly : polygons) {
    const std::vector<Convex> parts = tight::convex_parts(poly);
    ASSERT_GE(parts.size(), 2u);
    double sum = 0.0;
    for (const Convex& part : parts) {
      EXPECT_GT(area(part), 0.0);
      for (std::size_t i = 0; i < part.size(); ++i) {
        const IPoint p = part[i];
        const IPoint q = part[(i + 1) % part.size()];
        const IPoint r = part[(i + 2) % part.size()];
        EXPECT_GE((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x), 0);
      }
      sum += area(part);
    }
    EXPECT_DOUBLE_EQ(sum, area(poly));
  }
}

TEST(NestFootprint, HoldsTheOutlineGrownByTheDistance) {
  // Outlines in inches grown by 0.1 in (100 units): every point within 99 units of a corner of
  // the outline lies inside some part. A notched panel; a piece with a thin spike that turns
  // back on itself at its tip (the offsetter once took that join for a concave one and left
  // the tip bare).
  const std::vector<Polylines> outlines{
      {{{0, 4}, {6, 4}, {6, 2}, {3, 2}, {3, 0}, {0, 0}, {0, 4}}},
      {{{0, 0}, {0, 4.7059}, {4.7059, 4.7059}, {14.3137, 14.3136}, {4.7181, 4.7059}, {0, 0}}},
  };
  for (const Polylines& outline : outlines) {
    const tight::Footprint f = tight::make_footprint(outline, {100.0, 0.25, 0.0, 0.0, 2000});
    EXPECT_GE(f.parts.size(), 2u);
    auto covered = [&](double x, double y) {
      for (const tight::Part& part : f.parts) {
        bool in = true;
        for (std::size_t i = 0; i < part.points.size() && in; ++i) {
          const IPoint a = part.points[i];
          const IPoint b = part.points[(i + 1) % part.points.size()];
          in = double(b.x - a.x) * (y - double(a.y)) - double(b.y - a.y) * (x - double(a.x)) >= 0;
        }
        if (in) return true;
      }
      return false;
    };
    for (const Point& p : outline.front()) {
      for (int k = 0; k < 32; ++k) {
        const double a = 2 * std::numbers::pi * k / 32;
        const double x = p.x * NEST_UNITS_PER_INCH + 99.0 * std::cos(a);
        const double y = p.y * NEST_UNITS_PER_INCH + 99.0 * std::sin(a);
        EXPECT_TRUE(covered(x, y)) << p.x << "," << p.y << " at " << k;
      }
    }
  }
}

TEST(NestMode, TextBothWays) {
  EXPECT_EQ(nest_mode_text(NestMode::standard), "standard");
  EXPECT_EQ(nest_mode_text(NestMode::tight), "tight");
  EXPECT_EQ(nest_mode_from_text("tight"), NestMode::tight);
  for (const char* other : {"standard", "", "Tight", "tight ", "loose"}) {
    EXPECT_EQ(nest_mode_from_text(other), NestMode::standard) << other;
  }
}

}  // namespace
}  // namespace vm::cutter
