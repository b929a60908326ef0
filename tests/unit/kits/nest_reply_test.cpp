// The nest's reply text written straight from the pieces, the text kept while the nest stands,
// and the kit and nest steps that run without the state lock.
#include "app_shell/errors.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/nest_fields.h"
#include "kits_fixture.h"
#include "svg_fixtures.h"

namespace vm::testing {
namespace {

class NestReplyTest : public KitsFixture {};

cutter::PlacedPieces tricky_placed() {
  cutter::PlacedPiece a;
  a.name = "REAR <b>\"Q\"</b> \\ caf\xc3\xa9 \xf0\x9f\x98\x80\n";
  a.rotation = 270;
  a.w = 10.005;
  a.h = 1e-05;
  a.segments = {{{-0.0, 0.0}, {1e16, 1.5e-7}, {123456789.125, -2.5}}, {}, {{40.0, 0.1}}};
  a.sill = cutter::Sill::factory_b;
  cutter::PlacedPiece b;
  b.rotation = 90;
  b.w = 1e+16;
  b.h = 3.0;
  b.sill = cutter::Sill::factory_a;
  return {a, b, cutter::PlacedPiece{}};
}

std::string placed_text_of(const Json& fragment) {
  return std::string(reply_fragment_text(fragment));
}

TEST_F(NestReplyTest, PlacedTextEqualsTheJsonWriter) {
  for (const auto& placed : {tricky_placed(), cutter::PlacedPieces{}})
    EXPECT_EQ(placed_reply_text(placed), dump_reply(segs_json(placed)));
}

TEST_F(NestReplyTest, PatternStatusTextEqualsTheJsonWriter) {
  Job& job = current_job(lock_);
  LoadedPiece a;
  a.name = "LEFT \"FRONT\" \xc3\xa9";
  a.source_width_in = 10.005;
  a.source_height_in = 1e-05;
  a.width_in = 1e16;
  a.height_in = -0.0;
  a.scale_x = 1.0;
  a.scale_y = 0.1;
  a.calibrated = true;
  a.physical_units_explicit = true;
  a.scale_reason = "reason \n";
  LoadedPiece b;
  b.founder_certified = b.catalog_certified = true;
  job.pieces = {a, b};
  EXPECT_EQ(pattern_status_text(job), dump_reply(pattern_status_rows(job)));
  job.pieces.clear();
  EXPECT_EQ(pattern_status_text(job), "[]");
}

TEST_F(NestReplyTest, KeptTextFollowsEveryChangeOfTheNest) {
  Job& job = current_job(lock_);
  job.placed = tricky_placed();
  EXPECT_EQ(placed_text_of(placed_fragment(lock_)), dump_reply(segs_json(job.placed)));
  // 0.0 and -0.0 compare equal as numbers but are written differently.
  job.placed[0].segments[0][1].y = 1.5e-7;
  job.placed[0].segments[0][0].x = 0.0;
  EXPECT_EQ(placed_text_of(placed_fragment(lock_)), dump_reply(segs_json(job.placed)));
  // A text kept for another nest is never used for this one.
  remember_placed_text(lock_, {}, "[]");
  EXPECT_EQ(placed_text_of(placed_fragment(lock_)), dump_reply(segs_json(job.placed)));
  Json fields = nest_fields(lock_);
  EXPECT_EQ(dump_reply(fields["placed"]), dump_reply(segs_json(job.placed)));
}

LoadedPiece square(const std::string& name, double side) {
  LoadedPiece p;
  p.name = name;
  p.segments = {{{0, 0}, {side, 0}, {side, side}, {0, side}, {0, 0}}};
  return p;
}

TEST_F(NestReplyTest, ACommittedNestMatchesTheJobEvenWhenTheJobChangedMeanwhile) {
  Job& job = current_job(lock_);
  job.pieces = {square("A", 10)};
  nest_job(job);

  NestSnapshot snap = take_nest_snapshot(lock_, 60.0);
  run_nest_snapshot(snap);
  commit_nest_snapshot(lock_, std::move(snap));
  EXPECT_EQ(job.roll_width_in, 60.0);
  ASSERT_EQ(job.placed.size(), 1u);
  const double used_alone = job.used_in;

  // Another request adds a piece between the copy and the commit.
  snap = take_nest_snapshot(lock_, std::nullopt);
  run_nest_snapshot(snap);
  job.pieces.push_back(square("B", 20));
  commit_nest_snapshot(lock_, std::move(snap));
  ASSERT_EQ(job.placed.size(), 2u);
  Job fresh = job;
  nest_job(fresh);
  EXPECT_EQ(dump_reply(segs_json(job.placed)), dump_reply(segs_json(fresh.placed)));
  EXPECT_EQ(job.used_in, fresh.used_in);
  EXPECT_NE(job.used_in, used_alone);
  EXPECT_EQ(placed_text_of(placed_fragment(lock_)), dump_reply(segs_json(job.placed)));

  // Or changes the roll width: the nest follows the job's width.
  snap = take_nest_snapshot(lock_, std::nullopt);
  run_nest_snapshot(snap);
  job.roll_width_in = 24.0;
  commit_nest_snapshot(lock_, std::move(snap));
  fresh = job;
  nest_job(fresh);
  EXPECT_EQ(job.used_in, fresh.used_in);

  EXPECT_THROW(take_nest_snapshot(lock_, 0.0), UserError);
  EXPECT_EQ(job.roll_width_in, 24.0);
}

TEST_F(NestReplyTest, AKitLoadUsesTheCatalogAndFilesAsTheyAreAtTheCommit) {
  write_file(root_ / "kits" / "k" / "a.svg", sized_rect_svg(10, 5, "in"));
  write_file(root_ / "kits" / "k" / "b.svg", sized_rect_svg(8, 4, "in"));
  Json a = {{"name", "A"}, {"svg", "kits/k/a.svg"}};
  Json b = {{"name", "B"}, {"svg", "kits/k/b.svg"}};
  kit_catalog(lock_).kits = Json::array({Json{{"id", "k"}, {"label", "K"}, {"pieces", {a}}}});
  const Json all = {"A", "B"};

  KitLoad load = prepare_kit_load(lock_, "k", all);
  read_kit_files(load);
  // The catalog gains a piece and A's file is replaced after the files were read.
  kit_catalog(lock_).kits[0]["pieces"].push_back(b);
  write_file(root_ / "kits" / "k" / "a.svg", sized_rect_svg(12, 6, "in"));
  finish_kit_load(lock_, std::move(load));

  const Job& job = current_job(lock_);
  ASSERT_EQ(job.pieces.size(), 2u);
  EXPECT_EQ(job.pieces[0].name, "A");
  EXPECT_EQ(job.pieces[0].source_width_in, 12.0);
  EXPECT_EQ(job.pieces[1].name, "B");
  EXPECT_EQ(job.placed.size(), 2u);

  // Only the file changes: that piece is read again under the lock.
  load = prepare_kit_load(lock_, "k", all);
  read_kit_files(load);
  write_file(root_ / "kits" / "k" / "b.svg", sized_rect_svg(9, 3, "in"));
  finish_kit_load(lock_, std::move(load));
  EXPECT_EQ(current_job(lock_).pieces[1].source_width_in, 9.0);

  // The kit disappears: the job is emptied, as load_kit does for an unknown kit.
  load = prepare_kit_load(lock_, "k", all);
  read_kit_files(load);
  kit_catalog(lock_).kits = Json::array();
  finish_kit_load(lock_, std::move(load));
  EXPECT_TRUE(current_job(lock_).pieces.empty());
  EXPECT_EQ(current_job(lock_).kit_id, "");
}

}  // namespace
}  // namespace vm::testing
