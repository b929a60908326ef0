/*
 * Checks which placed pieces are reported as lying beyond the usable roll width, and in what order
 * nest_fields returns its keys. The first test fills the current job with hand-made pieces and
 * asks again after each change of width. The second registers an extension and reads the keys
 * back.
 */
#include "kits/nest_fields.h"

#include "kits_fixture.h"

namespace vm::testing {
namespace {

class OverflowTest : public KitsFixture {};

cutter::PlacedPiece placed(const char* name, double h, double y1, double y2) {
  cutter::PlacedPiece p;
  p.name = name;
  p.w = 10.0;
  p.h = h;
  p.segments = {{{0.0, y1}, {10.0, y2}}};
  return p;
}

// The drawn segments decide, not h: WIDE is 10 high but ends at y 40.5, so it is over at width 40,
// while EMPTY with h 99 and no segments is left out. TALL is placed twice and listed once.
TEST_F(OverflowTest, PiecesBeyondTheUsableWidthAreNamedOnce) {
  Job& job = current_job(lock_);
  job.roll_width_in = 40.0;
  cutter::PlacedPiece empty;
  empty.name = "EMPTY";
  empty.h = 99.0;
  job.placed = {placed("FITS", 38.0, 0.5, 38.5), placed("TALL", 45.0, 0.5, 45.5),
                placed("", 10.0, -0.5, 9.5),     placed("WIDE", 10.0, 30.0, 40.5),
                placed("TALL", 45.0, 0.5, 45.5), empty};
  EXPECT_EQ(_nest_overflow_pieces(job), (Json{"TALL", "piece", "WIDE"}));
  // At 60 only the unnamed piece stays, because its lower edge of -0.5 lies off the roll at any
  // width.
  job.roll_width_in = 60.0;
  EXPECT_EQ(_nest_overflow_pieces(job), (Json{"piece"}));
  job.roll_width_in = 0;  // counts as 40
  EXPECT_EQ(_nest_overflow_pieces(job), (Json{"TALL", "piece", "WIDE"}));
}

TEST_F(OverflowTest, ExtensionsPlaceTheirKeysInTheFieldOrder) {
  // The callback writes extra first, yet it comes last: job_cost and rolls have fixed places in
  // the order, and a key without one follows them.
  add_nest_fields_extension([](const StateLock&, Json& f) {
    f["extra"] = 1;
    f["job_cost"] = Json{{"total", 0.0}};
    f["rolls"] = Json::array();
  });
  Json f = nest_fields(lock_);
  std::vector<std::string> keys;
  for (auto it = f.begin(); it != f.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"used", "placed", "roll_width", "job_cost", "rolls",
                                            "selected", "pieces", "pattern_status",
                                            "nest_overflow", "overflow_pieces", "nest_mode",
                                            "standard_used", "nest_adjusted", "sill_kept",
                                            "extra"}));
}

}  // namespace
}  // namespace vm::testing
