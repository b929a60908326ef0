#include "cutter_core/cut_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cut_fixtures.h"
#include "cutter_core/cut_program.h"
#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

using namespace testing_fixtures;

// The corners of a stroke, whatever its start and direction, for comparing strokes as sets.
std::vector<std::pair<double, double>> corner_set(const Polyline& s) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i + (is_closed(s) ? 1 : 0) < s.size(); ++i)
    out.emplace_back(s[i].x, s[i].y);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CutOrder, NearestPieceFirstWithinASlice) {
  // Both pieces start at x 1, so they share one band; the second lies nearer the roll's start.
  const std::vector<Polylines> pieces{{rect(1, 10, 2, 11)}, {rect(1, 1, 3, 2)}};
  const Polylines got = order_for_cutting(pieces);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(corner_set(got[0]), corner_set(rect(1, 1, 3, 2)));
  EXPECT_EQ(corner_set(got[1]), corner_set(rect(1, 10, 2, 11)));
}

TEST(CutOrder, SlicesAlongTheFeedComeInOrderWhateverTheDistance) {
  // The far piece across the roll in the first slice comes before the near one further along:
  // going back along the feed would drag cut film under the knife again.
  const std::vector<Polylines> pieces{{rect(5, 0.5, 6, 1.5)}, {rect(0.5, 20, 1.5, 21)}};
  const Polylines got = order_for_cutting(pieces);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(corner_set(got[0]), corner_set(rect(0.5, 20, 1.5, 21)));
  EXPECT_EQ(corner_set(got[1]), corner_set(rect(5, 0.5, 6, 1.5)));
}

TEST(CutOrder, InnerOutlinesBeforeTheOutlineAroundThem) {
  // An island in a hole in a plate, given outside in; a slit in the plate beside the hole.
  const Polyline plate = rect(0, 0, 10, 10), hole = rect(2, 2, 6, 6), island = rect(3, 3, 4, 4);
  const Polyline slit{{8, 2}, {8, 8}};
  const std::vector<Polylines> pieces{{plate, hole, island, slit}};
  const Polylines got = order_for_cutting(pieces);
  ASSERT_EQ(got.size(), 4u);
  auto pos = [&](const Polyline& s) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (corner_set(got[i]) == corner_set(s)) return i;
    }
    return got.size();
  };
  EXPECT_LT(pos(island), pos(hole));
  EXPECT_LT(pos(hole), pos(plate));
  EXPECT_LT(pos(slit), pos(plate));
  EXPECT_EQ(pos(plate), 3u);
}

TEST(CutOrder, OutlinesStartAtTheNearestCornerAndOpenStrokesAtTheNearerEnd) {
  const Polyline far_corner_first{{2, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 2}};
  const Polyline far_end_first{{9, 1.5}, {3, 1.5}};
  EXPECT_EQ(order_for_cutting(std::vector<Polylines>{{far_corner_first}}),
            (Polylines{{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}}));
  EXPECT_EQ(order_for_cutting(std::vector<Polylines>{{far_end_first}}),
            (Polylines{{{3, 1.5}, {9, 1.5}}}));
  // With the open stroke after it, the square starts at the corner that is nearest overall:
  // (2, 1) costs 2.24 in of travel in and 1.12 out, (1, 1) 1.41 in but 2.06 out.
  EXPECT_EQ(order_for_cutting(std::vector<Polylines>{{far_corner_first}, {far_end_first}}),
            (Polylines{{{2, 1}, {2, 2}, {1, 2}, {1, 1}, {2, 1}}, {{3, 1.5}, {9, 1.5}}}));
}

TEST(CutOrder, CopiesOfOneOutlineAreBothCut) {
  const std::vector<Polylines> pieces{{rect(0, 0, 1, 1), rect(0, 0, 1, 1), {}, {{5, 5}}}, {}};
  EXPECT_EQ(order_for_cutting(pieces).size(), 2u);
  EXPECT_TRUE(order_for_cutting({}).empty());
}

TEST(CutOrder, RealNestKeepsEveryStrokeAndShortensTravel) {
  std::vector<Polylines> pieces = piece_lists(fixture_nest(12.0));
  std::reverse(pieces.begin(), pieces.end());  // a poor given order, the last slice first
  CutOptions optimize;
  optimize.optimize_order = true;
  const KnifePath plain = knife_path(pieces, {});
  const KnifePath ordered = knife_path(pieces, optimize);
  EXPECT_LT(ordered.travel_length(), plain.travel_length());

  std::vector<std::vector<std::pair<double, double>>> want, got;
  for (const Polyline& s : plain.cuts()) want.push_back(corner_set(s));
  for (const Polyline& s : ordered.cuts()) got.push_back(corner_set(s));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  // The second slice (the quarter glass, given first) is cut after the whole first slice.
  const double second_slice = bounds(pieces.front()).min_x;
  ASSERT_GT(second_slice, 20.0);
  auto goes_back = [&](const Polylines& cuts) {
    bool in_second = false;
    for (const Polyline& s : cuts) {
      const bool second = bounds({s}).min_x >= second_slice;
      if (in_second && !second) return true;
      in_second = in_second || second;
    }
    return false;
  };
  EXPECT_TRUE(goes_back(plain.cuts()));
  EXPECT_FALSE(goes_back(ordered.cuts()));
}

}  // namespace
}  // namespace vm::cutter
