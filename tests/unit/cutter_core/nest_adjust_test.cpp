// Hand moves of a nest: the outline distance they are checked with, and each move that fits or
// is refused, on rectangles whose answers can be worked out by hand.
#include "cutter_core/nest_adjust.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cutter_core/geometry.h"

namespace vm::cutter {
namespace {

Polylines rect(double x, double y, double w, double h) {
  return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}};
}

TEST(OutlineDistance, MeasuresCutLinesAndInsides) {
  struct Case {
    const char* what;
    Polylines a, b;
    double want;
  };
  const Case cases[] = {
      {"side by side, 1 in apart", rect(0, 0, 2, 2), rect(3, 0, 2, 2), 1.0},
      {"corner to corner", rect(0, 0, 1, 1), rect(2, 2, 1, 1), std::sqrt(2.0)},
      {"crossing", rect(0, 0, 2, 2), rect(1, 1, 2, 2), 0.0},
      {"one inside the other", rect(0, 0, 10, 10), rect(4, 4, 1, 1), 0.0},
      {"an open stroke 0.1 in off", rect(0, 0, 2, 2), Polylines{{{2.1, -1}, {2.1, 3}}}, 0.1},
      {"beyond the reach", rect(0, 0, 1, 1), rect(50, 0, 1, 1), 5.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(outline_distance(c.a, c.b, 5.0), c.want, 1e-12) << c.what;
    EXPECT_NEAR(outline_distance(c.b, c.a, 5.0), c.want, 1e-12) << c.what;
  }
}

// Two 10 x 5 pieces on a 20-in roll: A on the near edge at X 0.5, B turned over onto the far
// edge; and C, 3 x 3, free to lie anywhere.
PlacedPieces three() {
  PlacedPiece a{"A", 0, rect(0.5, 0.5, 10, 5), 10, 5, Sill::factory_a, true};
  PlacedPiece b{"B", 180, rect(0.5, 14.5, 10, 5), 10, 5, Sill::factory_b, true};
  PlacedPiece c{"C", 0, rect(11, 8, 3, 3), 3, 3, Sill::inner, false};
  return {a, b, c};
}

TEST(AdjustNest, MovesThatFit) {
  const PlacedPieces nest = three();
  ASSERT_DOUBLE_EQ(nest_used_length(nest, 0.5), 14.5);

  NestAdjustment r = adjust_nest(nest, {0, NestMoveKind::slide, 20.0, std::nullopt}, 20.0);
  ASSERT_TRUE(r.ok) << r.refusal;
  EXPECT_EQ(bounds(r.placed[0].segments), (Bounds{20.0, 0.5, 30.0, 5.5}));
  EXPECT_DOUBLE_EQ(r.used, 30.5);
  EXPECT_EQ(r.placed[1].segments, nest[1].segments);

  // Exactly the gap away from A, below it or beside it, is allowed.
  r = adjust_nest(nest, {2, NestMoveKind::slide, 5.0, 5.5 + NEST_PIECE_GAP}, 20.0);
  ASSERT_TRUE(r.ok) << r.refusal;
  r = adjust_nest(nest, {2, NestMoveKind::slide, 10.5 + NEST_PIECE_GAP, 8.0}, 20.0);
  ASSERT_TRUE(r.ok) << r.refusal;

  // A to the far edge, past B: turned over, its top on the far margin.
  r = adjust_nest(nest, {0, NestMoveKind::slide, 15.0, std::nullopt}, 20.0);
  ASSERT_TRUE(r.ok);
  r = adjust_nest(r.placed, {0, NestMoveKind::other_edge, 0, std::nullopt}, 20.0);
  ASSERT_TRUE(r.ok) << r.refusal;
  EXPECT_EQ(r.placed[0].sill, Sill::factory_b);
  EXPECT_EQ(r.placed[0].rotation, 180);
  EXPECT_NEAR(bounds(r.placed[0].segments).max_y, 19.5, 1e-12);
  EXPECT_NEAR(bounds(r.placed[0].segments).min_x, 15.0, 1e-12);

  // C turns a quarter turn about its centre.
  PlacedPieces tall = nest;
  tall[2].segments = rect(11, 8, 4, 2);
  tall[2].w = 4;
  tall[2].h = 2;
  r = adjust_nest(tall, {2, NestMoveKind::quarter_turn, 0, std::nullopt}, 20.0);
  ASSERT_TRUE(r.ok) << r.refusal;
  EXPECT_EQ(r.placed[2].rotation, 90);
  const Bounds t = bounds(r.placed[2].segments);
  EXPECT_NEAR(t.min_x, 12.0, 1e-9);
  EXPECT_NEAR(t.min_y, 7.0, 1e-9);
  EXPECT_NEAR(r.placed[2].w, 2.0, 1e-9);
  EXPECT_NEAR(r.placed[2].h, 4.0, 1e-9);
}

TEST(AdjustNest, MovesThatDoNotFitAreRefusedInWords) {
  const PlacedPieces nest = three();
  struct Case {
    NestMove move;
    const char* words;
  };
  const Case cases[] = {
      {{2, NestMoveKind::slide, 5.0, 3.0}, "C would overlap A; it was not moved."},
      {{2, NestMoveKind::slide, 5.0, 5.6},
       "C would come closer than 1/8 in to A; it was not moved."},
      {{2, NestMoveKind::slide, 11.0, 17.0},
       "C would leave the roll's usable width (0.5 in from each factory edge); it was not moved."},
      {{0, NestMoveKind::slide, 0.25, std::nullopt},
       "A would start before the 0.5 in margin at the start of the roll; it was not moved."},
      {{0, NestMoveKind::slide, 0.5, 2.0},
       "A keeps its sill on factory edge A: it can slide along the roll or move to the other "
       "edge, not across."},
      {{1, NestMoveKind::quarter_turn, 0, std::nullopt},
       "B keeps its sill on a factory edge, so it cannot be turned."},
      {{0, NestMoveKind::other_edge, 0, std::nullopt}, "A would overlap B; it was not moved."},
      {{2, NestMoveKind::other_edge, 0, std::nullopt},
       "C is not on a factory edge; drag it instead."},
      {{7, NestMoveKind::slide, 1.0, std::nullopt}, "That piece is not in the nest."},
      {{2, NestMoveKind::slide, std::nan(""), std::nullopt}, "A move needs a position in inches."},
  };
  for (const Case& c : cases) {
    const NestAdjustment r = adjust_nest(nest, c.move, 20.0);
    EXPECT_FALSE(r.ok) << c.words;
    EXPECT_EQ(r.refusal, c.words);
    EXPECT_EQ(r.placed.size(), nest.size());
    for (std::size_t i = 0; i < nest.size(); ++i) EXPECT_EQ(r.placed[i].segments, nest[i].segments);
    EXPECT_DOUBLE_EQ(r.used, 14.5);
  }
}

}  // namespace
}  // namespace vm::cutter
