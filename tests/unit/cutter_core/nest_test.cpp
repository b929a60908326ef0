#include "cutter_core/nest.h"

#include <gtest/gtest.h>

#include <string>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

// A rectangle drawn by its corners only (no edge scores).
Polylines box(double w, double h) { return {{{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}}}; }

// A w × h rectangle whose bottom edge (largest y) is drawn with `n` vertices, like a sill.
Polylines box_with_sill_at_max_y(double w, double h, int n) {
  Polyline line{{0, 0}, {w, 0}, {w, h}};
  for (int i = n - 2; i >= 1; --i) line.push_back({w * i / (n - 1), h});
  line.push_back({0, h});
  line.push_back({0, 0});
  return {line};
}

// The same with the many-vertex edge on the left (smallest x).
Polylines box_with_sill_at_min_x(double w, double h, int n) {
  Polyline line{{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = n - 2; i >= 1; --i) line.push_back({0, h * i / (n - 1)});
  line.push_back({0, 0});
  return {line};
}

void expect_at(const PlacedPiece& p, double x, double y, const std::string& what) {
  const Bounds b = bounds(p.segments);
  EXPECT_NEAR(b.min_x, x, 1e-9) << what;
  EXPECT_NEAR(b.min_y, y, 1e-9) << what;
  EXPECT_NEAR(b.width(), p.w, 1e-9) << what;
  EXPECT_NEAR(b.height(), p.h, 1e-9) << what;
}

TEST(Nest, NoPieces) {
  const NestResult r = nest_factory_edge({}, 40.0);
  EXPECT_TRUE(r.placed.empty());
  EXPECT_EQ(r.used, 0.0);
}

TEST(Nest, OnePieceOnTheNearEdge) {
  const NestResult r = nest_aabb({{"A", box(10, 5)}}, 40.0, 0.5);
  ASSERT_EQ(r.placed.size(), 1u);
  expect_at(r.placed[0], 0.5, 0.5, "A");
  EXPECT_EQ(r.placed[0].sill, Sill::factory_a);
  EXPECT_EQ(r.placed[0].rotation, 0);
  EXPECT_DOUBLE_EQ(r.used, 11.0);
}

TEST(Nest, FarEdgeTurnsPiecesOverAndNarrowGapsOpenASlice) {
  const NestResult r =
      nest_factory_edge({{"R", box(10, 5)}, {"Q", box(25, 15)}, {"P", box(30, 20)}}, 40.0, 0.5);
  ASSERT_EQ(r.placed.size(), 3u);
  EXPECT_EQ(r.placed[0].name, "P");
  expect_at(r.placed[0], 0.5, 0.5, "P");
  EXPECT_EQ(r.placed[0].sill, Sill::factory_a);
  EXPECT_EQ(r.placed[1].name, "Q");
  expect_at(r.placed[1], 0.5, 24.5, "Q");
  EXPECT_EQ(r.placed[1].sill, Sill::factory_b);
  EXPECT_EQ(r.placed[1].rotation, 180);
  EXPECT_EQ(r.placed[2].name, "R");  // the 3.75-in gap is too narrow with its 0.125 gaps
  expect_at(r.placed[2], 31.0, 0.5, "R");
  EXPECT_EQ(r.placed[2].sill, Sill::factory_a);
  EXPECT_DOUBLE_EQ(r.used, 41.5);
  EXPECT_EQ(sill_text(r.placed[1].sill), "factory-B");
}

TEST(Nest, TwoEqualPiecesShareTheSliceAndAThirdGoesInside) {
  const NestResult two = nest_factory_edge({{"a", box(8, 19)}, {"b", box(8, 19)}}, 40.0);
  ASSERT_EQ(two.placed.size(), 2u);
  EXPECT_EQ(two.placed[0].name, "a");  // equal sizes keep their input order
  expect_at(two.placed[1], 0.5, 20.5, "b");
  EXPECT_EQ(two.placed[1].sill, Sill::factory_b);

  const NestResult three =
      nest_factory_edge({{"a", box(8, 12)}, {"b", box(6, 12)}, {"c", box(7, 12)}}, 40.0);
  ASSERT_EQ(three.placed.size(), 3u);
  EXPECT_EQ(three.placed[2].name, "b");  // equal h: wider first
  expect_at(three.placed[2], 0.5, 12.625, "inner");
  EXPECT_EQ(three.placed[2].sill, Sill::inner);
  EXPECT_EQ(sill_text(Sill::inner), "inner");
  EXPECT_DOUBLE_EQ(three.used, 0.5 + 8 + 0.5);
}

TEST(Nest, TooTallPieceGetsAQuarterTurn) {
  const NestResult r = nest_factory_edge({{"tall", box(30, 45)}}, 40.0);
  ASSERT_EQ(r.placed.size(), 1u);
  EXPECT_EQ(r.placed[0].rotation, 90);
  EXPECT_NEAR(r.placed[0].h, 30.0, 1e-12);
  EXPECT_NEAR(r.placed[0].w, 45.0, 1e-12);
}

TEST(Nest, PieceTooLargeEitherWayOverflowsAloneAfterTheOthers) {
  const NestResult r = nest_factory_edge({{"huge", box(45, 45)}, {"small", box(10, 5)}}, 40.0);
  ASSERT_EQ(r.placed.size(), 2u);
  EXPECT_EQ(r.placed[0].name, "small");
  EXPECT_EQ(r.placed[1].name, "huge");
  EXPECT_EQ(r.placed[1].rotation, 0);
  expect_at(r.placed[1], 11.0, 0.5, "huge");
  EXPECT_EQ(r.placed[1].sill, Sill::factory_a);
  EXPECT_DOUBLE_EQ(r.used, 11.0 + 45 + 0.5);
}

TEST(Nest, RollNoWiderThanTwoMarginsPlacesEveryPieceAlone) {
  const NestResult r = nest_factory_edge({{"a", box(2, 1)}, {"b", box(3, 1)}}, 1.0, 0.5);
  ASSERT_EQ(r.placed.size(), 2u);
  expect_at(r.placed[0], 0.5, 0.5, "first");
  expect_at(r.placed[1], 0.5 + 3 + 0.5, 0.5, "second");
  EXPECT_DOUBLE_EQ(r.used, 0.5 + 3 + 0.5 + 2 + 0.5);
}

TEST(Nest, PieceWithoutPointsFails) {
  EXPECT_THROW(nest_factory_edge({{"empty", {{}}}}, 40.0), CutterError);
}

TEST(Orient, PlainRectangleKeepsRotationZero) {
  const OrientedPiece o = orient_sill_to_min_y(box(20, 10));
  EXPECT_EQ(o.rotation, 0);
  EXPECT_EQ(o.w, 20);
  EXPECT_EQ(o.h, 10);
}

TEST(Orient, ManyVertexEdgeIsTurnedToSmallestY) {
  const OrientedPiece bottom = orient_sill_to_min_y(box_with_sill_at_max_y(20, 10, 21));
  EXPECT_EQ(bottom.rotation, 180);
  EXPECT_NEAR(bottom.w, 20, 1e-12);
  const EdgeFit fit = _edge_rms(all_points(bottom.segments), 0.0);
  EXPECT_NEAR(fit.length, 20, 1e-12);

  const OrientedPiece left = orient_sill_to_min_y(box_with_sill_at_min_x(20, 10, 11));
  EXPECT_EQ(left.rotation, 90);
  EXPECT_NEAR(left.w, 10, 1e-12);
  EXPECT_NEAR(left.h, 20, 1e-12);
  EXPECT_NEAR(_edge_rms(all_points(left.segments), 0.0).length, 10, 1e-12);
}

TEST(Orient, SlightlyBetterFarEdgeWinsThroughTheHalfTurn) {
  // Both long edges drawn with many vertices: the near one (smallest y) scores 20, the far one
  // 20.4. Turn 0 does not turn over for less than 0.5, but turn 180 scores the far edge 20.4
  // as its near one, which beats 20.
  Polyline line;
  for (int i = 0; i <= 20; ++i) line.push_back({i * 1.0, 0});
  for (int i = 0; i <= 20; ++i) line.push_back({20.4 - i * 1.02, 10});
  line.push_back({0, 0});
  const OrientedPiece o = orient_sill_to_min_y({line});
  EXPECT_EQ(o.rotation, 180);
  EXPECT_NEAR(_edge_rms(all_points(o.segments), 0.0).length, 20.4, 1e-9);
}

TEST(EdgeRms, RoughnessAndLengthOfTheBand) {
  const std::vector<Point> pts{{0, 0}, {1, 0.1}, {2, 0}, {3, 0.1}, {9, 0.5}, {-4, -0.21}};
  const EdgeFit fit = _edge_rms(pts, 0.0);
  EXPECT_NEAR(fit.roughness, 0.05, 1e-12);  // Y about its mean 0.05
  EXPECT_NEAR(fit.length, 3.0, 1e-12);      // x of the band's points only
  EXPECT_NEAR(fit.score(), 3.0 - 0.4, 1e-12);

  const EdgeFit few = _edge_rms(std::vector<Point>{{0, 0}, {1, 0}, {2, 0}}, 0.0);
  EXPECT_EQ(few.roughness, 99.0);
  EXPECT_EQ(few.length, 0.0);
  EXPECT_EQ(_edge_rms(pts, 0.0, 0.1).length, 3.0);  // the band is inclusive
}

TEST(Turn, QuarterTurnsUseFloatingPointCosineAndSine) {
  const Polylines r = rotate_piece({{{0, 0}, {2, 1}}}, 90);
  // (x, y) about the centre (1, 0.5) by 90°: (−(y − 0.5) + 1, (x − 1) + 0.5), then to the origin.
  ASSERT_EQ(r[0].size(), 2u);
  EXPECT_NEAR(r[0][0].x, 1.0, 1e-15);
  EXPECT_NEAR(r[0][0].y, 0.0, 1e-15);
  EXPECT_NEAR(r[0][1].x, 0.0, 1e-15);
  EXPECT_NEAR(r[0][1].y, 2.0, 1e-15);
  // cos 90° is not exactly 0 in floating point, and the turn keeps that rounding (a swap of
  // coordinates would give exactly 2 and 1 here).
  const Polylines t = rotate_piece({{{0, 0}, {2000, 1}, {1000, 2}}}, 90);
  EXPECT_EQ(t[0][0], (Point{1.9999999999998863, 0.0}));
  EXPECT_EQ(t[0][1], (Point{1.0000000000001137, 2000.0}));
  EXPECT_EQ(t[0][2], (Point{0.0, 1000.0}));
}

TEST(Turn, TransformSegmentsScalesTurnsThenShifts) {
  const Polylines r = transform_segments({{{10, 10}, {14, 12}}}, 50.0, 3.0, 4.0, 180.0);
  // Scaled: (5,5)-(7,6); turned 180 about (6,5.5): (7,6)-(5,5); shifted to (3,4).
  ASSERT_EQ(r[0].size(), 2u);
  EXPECT_NEAR(r[0][0].x, 5.0, 1e-12);
  EXPECT_NEAR(r[0][0].y, 5.0, 1e-12);
  EXPECT_NEAR(r[0][1].x, 3.0, 1e-12);
  EXPECT_NEAR(r[0][1].y, 4.0, 1e-12);
  // No turn below 1e-9 degrees: the points keep their order, only shifted.
  const Polylines s = transform_segments({{{10, 10}, {14, 12}}}, 100.0, 0, 0, 1e-10);
  EXPECT_EQ(s, (Polylines{{{0, 0}, {4, 2}}}));
}

}  // namespace
}  // namespace vm::cutter
