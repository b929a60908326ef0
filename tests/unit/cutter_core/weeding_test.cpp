/*
 * Checks the helper cuts added round a nest: a box at a fixed gap outside the pieces and vertical
 * lines in the gaps between them. weed_frame and weed_line_positions work out the places, and
 * weeding_strokes turns them into polylines ordered from the knife's position.
 */
#include "cutter_core/weeding.h"

#include <gtest/gtest.h>

#include "cut_fixtures.h"
#include "cutter_core/errors.h"
#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

using namespace testing_fixtures;

TEST(Weeding, FrameAndLinesOfTheSmallJob) {
  const std::vector<Polylines> pieces = piece_lists(small_job());
  const Bounds nest = bounds(flat(pieces));
  const Bounds f = weed_frame(pieces);
  EXPECT_DOUBLE_EQ(f.min_x, nest.min_x - WEED_BOX_GAP_IN);
  EXPECT_DOUBLE_EQ(f.min_y, nest.min_y - WEED_BOX_GAP_IN);
  EXPECT_DOUBLE_EQ(f.max_x, nest.max_x + WEED_BOX_GAP_IN);
  EXPECT_DOUBLE_EQ(f.max_y, nest.max_y + WEED_BOX_GAP_IN);
  // The first slice ends at 0.5 + 3 and the second starts half an inch further on.
  EXPECT_EQ(weed_line_positions(pieces), (std::vector<double>{3.75}));
}

TEST(Weeding, LinesOnlyInGapsWideEnough) {
  const std::vector<Polylines> pieces{{rect(0.5, 0.5, 2, 1)},
                                      {rect(1, 2, 3, 3)},      // one band
                                      {rect(3.1, 0.5, 4, 1)},  // 0.1 gap
                                      {rect(4.5, 0.5, 5, 1)},
                                      {}};
  EXPECT_EQ(weed_line_positions(pieces), (std::vector<double>{4.25}));
  EXPECT_TRUE(weed_line_positions({}).empty());
}

// 0.1 and 0.2 less the gap would be negative, so both edges stop at 0.
TEST(Weeding, FrameNeverGoesBehindTheOrigin) {
  const Bounds f = weed_frame(std::vector<Polylines>{{rect(0.1, 0.2, 1, 1)}});
  EXPECT_EQ(f.min_x, 0.0);
  EXPECT_EQ(f.min_y, 0.0);
  EXPECT_THROW(weed_frame(std::vector<Polylines>{}), CutterError);
}

TEST(Weeding, LinesFromTheKnifeBackThenTheBoxFromItsNearestCorner) {
  const std::vector<Polylines> pieces{
      {rect(0.5, 0.5, 1.5, 1.5)}, {rect(2, 0.5, 3, 1.5)}, {rect(3.5, 0.5, 4.5, 1.5)}};
  // From (4.5, 1.5) the nearer line is 3.25, entered at its closer end, 1.75. It ends at the
  // bottom, so the next line runs upward, and the box starts at the corner beside that end.
  const Polylines got = weeding_strokes(pieces, true, true, {4.5, 1.5});
  ASSERT_EQ(got.size(), 3u);
  // Frame: x 0.25 to 4.75, y 0.25 to 1.75. The knife ends low on the far right.
  EXPECT_EQ(got[0], (Polyline{{3.25, 1.75}, {3.25, 0.25}}));
  EXPECT_EQ(got[1], (Polyline{{1.75, 0.25}, {1.75, 1.75}}));
  EXPECT_EQ(got[2],
            (Polyline{{0.25, 1.75}, {0.25, 0.25}, {4.75, 0.25}, {4.75, 1.75}, {0.25, 1.75}}));
  EXPECT_TRUE(is_closed(got[2]));

  EXPECT_EQ(weeding_strokes(pieces, false, true, {}).size(), 2u);
  EXPECT_EQ(weeding_strokes(pieces, true, false, {}).size(), 1u);
  EXPECT_TRUE(weeding_strokes(pieces, false, false, {}).empty());
  // Pieces without points give no strokes, although weed_frame throws for an empty list.
  EXPECT_TRUE(weeding_strokes(std::vector<Polylines>{{}}, true, true, {}).empty());
}

TEST(Weeding, AidsKeepClearOfThePieces) {
  for (const NestResult& nest : {small_job(), fixture_nest(12.0)}) {
    const std::vector<Polylines> pieces = piece_lists(nest);
    const Polylines outline = flat(pieces);
    const Polylines aids = weeding_strokes(pieces, true, true, {});
    ASSERT_EQ(aids.size(), 2u);  // two slices: one line and the box
    for (const Polyline& a : aids) {
      // The small slack allows for rounding where a line lies exactly 0.25 from a piece.
      for (const Point& p : sample(a, 0.01)) EXPECT_GE(distance_to(p, outline), 0.25 - 1e-9);
    }
  }
}

}  // namespace
}  // namespace vm::cutter
