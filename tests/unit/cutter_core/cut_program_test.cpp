// The cut program with the cutter controls: the default is the plain encoder byte for byte,
// each control changes the program only its own way, and golden bytes pin one small job per
// control. Set VM_UPDATE_GOLDEN=1 to rewrite tests/data/cut/*.plt after a deliberate change,
// then review the difference (and cut it on a plotter) before committing it.

#include "cutter_core/cut_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "cut_fixtures.h"
#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/strokes.h"

namespace vm::cutter {
namespace {

using namespace testing_fixtures;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so a missing golden file shows up as a mismatch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the message of the CutterError, or an empty string when the program is accepted, so a
// table can use "" for valid options. Other exception types pass through and fail the test.
std::string refusal(const std::vector<Polylines>& pieces, const CutOptions& o) {
  try {
    hpgl_cut_program(pieces, o);
  } catch (const CutterError& e) {
    return e.what();
  }
  return "";
}

TEST(CutProgram, AllControlsOffIsThePlainEncoder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Besides real nests, the jobs hold the awkward shapes: no pieces, an empty piece, a lone point,
  // a stroke 5e-10 in long, a repeated point and coordinates just below zero.
  const std::vector<std::vector<Polylines>> jobs{
      {},
      {{rect(0.5, 0.5, 1.0, 1.0)}},
      {{{{1, 1}}, {{2, 2}, {2 + 5e-10, 2}}}, {{{0, 0}, {1, 0}, {1, 0}, {1, 1}}}, {}},
      {{{{nan, nan}}}, {{{-0.001, 0}, {0, 0.0001}}}},  // a lone broken point is skipped
      piece_lists(small_job()),
      piece_lists(fixture_nest()),
  };
  for (const auto& job : jobs) {
    EXPECT_EQ(hpgl_cut_program(job, {}), hpgl_from_segments(flat(job)));
    // The preview's cuts are what the encoder writes.
    EXPECT_EQ(hpgl_from_segments(knife_path(job, {}).cuts()), hpgl_from_segments(flat(job)));
  }
  // One inch is 1016 plotter units here, so 0.5 in becomes 508. The outline returns to its start
  // before the pen is lifted there.
  EXPECT_EQ(hpgl_cut_program(std::vector<Polylines>{{rect(0.5, 0.5, 1.0, 1.0)}}, {}),
            "IN;SP1;PU;PU508,508;PD508,508,1016,508,1016,1016,508,1016,508,508;PU508,508;SP0;");
  // The placed pieces of a nest can be passed directly and must give the same bytes as their
  // segments flattened in order.
  const NestResult nest = small_job();
  EXPECT_EQ(hpgl_cut_program(nest.placed, {}), hpgl_from_segments(flat(piece_lists(nest))));
}

TEST(CutProgram, UnreachableGeometryIsRefusedWithTheEncodersMessage) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Polylines> job{{{{0, 0}, {inf, 0}}}};
  // With every control on, the geometry goes through the other steps as well, and the infinite
  // coordinate must still end in the same message.
  CutOptions every{0.015, 0.05, 30, 120, true, true, true};
  for (const CutOptions& o : {CutOptions{}, every}) {
    EXPECT_EQ(refusal(job, o), "Cut geometry has a coordinate the plotter cannot reach.");
    EXPECT_THROW(knife_path(job, o), CutterError);
  }
  // Within reach, but the weed box would not be.
  const double edge = PLOTTER_MAX_UNITS / PLOTTER_UNITS_PER_INCH - 0.1;
  // The stroke ends 0.1 in inside the plotter's reach, so it passes alone, but the weed box around
  // it extends beyond that limit. The reach must therefore be checked on the finished path, not
  // just on the pieces.
  const std::vector<Polylines> at_edge{{{{edge - 1, 1}, {edge, 1}}}};
  EXPECT_EQ(refusal(at_edge, {}), "");
  CutOptions box;
  box.weed_box = true;
  EXPECT_EQ(refusal(at_edge, box), "Cut geometry has a coordinate the plotter cannot reach.");
}

struct RangeCase {
  std::string what;
  CutOptions options;
  std::string error;
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }
};

class CutOptionsRangeTest : public testing::TestWithParam<RangeCase> {};

// The same message must come from the check itself and from hpgl_cut_program, so a caller that
// skips the check is still refused. The square is valid geometry, which leaves the options as the
// only cause of a refusal.
TEST_P(CutOptionsRangeTest, RefusedOutsideTheRangeWithItsName) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(cut_options_error(c.options), c.error);
  EXPECT_EQ(refusal({{rect(0.5, 0.5, 1, 1)}}, c.options), c.error);
}

// Sets the four numeric controls in the order blade, overcut, speed, force; the switches keep
// their defaults.
CutOptions with(double blade, double overcut, double vs, double fs) {
  CutOptions o;
  o.blade_offset_in = blade;
  o.overcut_in = overcut;
  o.velocity_cm_s = vs;
  o.force_g = fs;
  return o;
}

const char* const kBlade = "Blade offset must be from 0 to 0.05 in.";
const char* const kOvercut = "Overcut must be from 0 to 0.1 in.";
const char* const kSpeed =
    "Cutting speed must be 0 (the cutter's own) or a whole number from 1 to 100 cm/s.";
const char* const kForce =
    "Knife force must be 0 (the cutter's own) or a whole number from 1 to 1000 g.";
// Comparisons with NaN are false, so a check that only asks whether a value is below or above its
// limits would let it through.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// The limits themselves are accepted. Each refused row sets a single control, so the message can
// be tied to it: 0.5 cm/s lies between the special 0 and the minimum of 1, while 20.5 is within
// the range but not whole.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CutOptionsRangeTest,
    testing::Values(RangeCase{"all off", {}, ""},
                    RangeCase{"largest of each", with(0.05, 0.1, 100, 1000), ""},
                    RangeCase{"smallest of each", with(0.001, 0.001, 1, 1), ""},
                    RangeCase{"blade over", with(0.0501, 0, 0, 0), kBlade},
                    RangeCase{"blade negative", with(-0.01, 0, 0, 0), kBlade},
                    RangeCase{"blade NaN", with(kNan, 0, 0, 0), kBlade},
                    RangeCase{"overcut over", with(0, 0.11, 0, 0), kOvercut},
                    RangeCase{"overcut negative", with(0, -0.001, 0, 0), kOvercut},
                    RangeCase{"speed below 1", with(0, 0, 0.5, 0), kSpeed},
                    RangeCase{"speed over", with(0, 0, 101, 0), kSpeed},
                    RangeCase{"speed not whole", with(0, 0, 20.5, 0), kSpeed},
                    RangeCase{"speed infinite",
                              with(0, 0, std::numeric_limits<double>::infinity(), 0), kSpeed},
                    RangeCase{"force negative", with(0, 0, 0, -5), kForce},
                    RangeCase{"force over", with(0, 0, 0, 1001), kForce},
                    RangeCase{"force NaN", with(0, 0, 0, kNan), kForce}));

TEST(CutProgram, SpeedAndForceAreWrittenOnceAtTheStart) {
  const std::vector<Polylines> job = piece_lists(small_job());
  const std::string plain = hpgl_from_segments(flat(job));
  // Everything after the opening commands must stay byte for byte the same when speed or force is
  // set.
  const std::string body = plain.substr(std::string("IN;SP1;PU;").size());
  EXPECT_EQ(hpgl_cut_program(job, with(0, 0, 30, 0)), "IN;SP1;PU;VS30;" + body);
  EXPECT_EQ(hpgl_cut_program(job, with(0, 0, 0, 120)), "IN;SP1;PU;FS120;" + body);
  EXPECT_EQ(hpgl_cut_program(job, with(0, 0, 100, 1000)), "IN;SP1;PU;VS100;FS1000;" + body);
  // Speed comes before force, a control left at 0 writes no command, and a job without pieces
  // still writes both settings.
  EXPECT_EQ(hpgl_cut_program(std::vector<Polylines>{}, with(0, 0, 1, 1)), "IN;SP1;PU;VS1;FS1;SP0;");
}

// Each control on its own against all off, on the same nest.
class EachControlTest : public testing::TestWithParam<GoldenJob> {};

TEST_P(EachControlTest, ChangesTheProgramOnlyItsOwnWay) {
  const GoldenJob& job = GetParam();
  const CutOptions& o = job.options;
  // The 12-in roll gives two slices, hence a single gap between them for a weed line.
  const std::vector<Polylines> pieces = piece_lists(fixture_nest(12.0));
  const KnifePath off = knife_path(pieces, {});
  const KnifePath on = knife_path(pieces, o);
  const std::string program = hpgl_cut_program(pieces, o);
  EXPECT_NE(program, hpgl_cut_program(pieces, {}));
  EXPECT_EQ(program.rfind("IN;SP1;PU;", 0), 0u);
  EXPECT_EQ(program.substr(program.size() - 4), "SP0;");

  // The preview and the program agree: the cuts are the program's strokes, and travel joins
  // each cut's end to the next cut's start from the roll's start on.
  std::string head = "IN;SP1;PU;";
  // The 30 and 120 repeat the values in golden_jobs, so a change there needs the same change here.
  if (o.velocity_cm_s > 0) head += "VS30;";
  if (o.force_g > 0) head += "FS120;";
  // The 10 characters dropped are "IN;SP1;PU;", which head already holds.
  EXPECT_EQ(program, head + hpgl_from_segments(on.cuts()).substr(10));
  Point knife{0, 0};
  // Each move must begin where the previous one ended, within SAME_POINT_IN, beginning from (0,
  // 0).
  for (const KnifeMove& m : on.moves) {
    EXPECT_LE(dist(m.points.front(), knife), SAME_POINT_IN);
    if (m.kind == KnifeMove::Kind::travel) {
      EXPECT_EQ(m.points.size(), 2u);
    }
    knife = m.points.back();
  }

  std::size_t closed = 0;
  for (const Polyline& s : off.cuts()) closed += is_closed(s) ? 1 : 0;
  const std::size_t weeds = (o.weed_box ? 1 : 0) + (o.weed_lines ? 1 : 0);  // one gap: one line
  EXPECT_EQ(on.cuts().size(), off.cuts().size() + weeds);
  // Overcut lengthens closed strokes only, each by the full amount. The sum holds just when no
  // blade offset or weed cut adds length of its own.
  if (o.overcut_in > 0 && o.blade_offset_in == 0 && weeds == 0) {
    EXPECT_NEAR(on.cut_length(), off.cut_length() + closed * o.overcut_in, 1e-9);
  }
  if (o.optimize_order && weeds == 0) {
    EXPECT_LE(on.travel_length(), off.travel_length());
  }
  // Speed and force are commands in the program and not geometry, so the moves must equal those
  // with all controls off.
  if (o == CutOptions{} || (o.velocity_cm_s > 0 && o.blade_offset_in == 0 && !o.optimize_order &&
                            o.overcut_in == 0 && weeds == 0)) {
    EXPECT_EQ(on.moves, off.moves);
  }
}

// Relies on golden_jobs listing the default job first. If another job stood there, the default
// would reach EachControlTest and fail its demand that the program differs.
std::vector<GoldenJob> each_control() {
  std::vector<GoldenJob> out = golden_jobs();
  out.erase(out.begin());  // all off
  return out;
}

INSTANTIATE_TEST_SUITE_P(Controls, EachControlTest, testing::ValuesIn(each_control()),
                         [](const auto& info) { return info.param.name; });

class GoldenCutTest : public testing::TestWithParam<GoldenJob> {};

TEST_P(GoldenCutTest, SmallJobProgramMatches) {
  const GoldenJob& job = GetParam();
  const std::string program = hpgl_cut_program(small_job().placed, job.options);
  const std::string path = VM_TEST_DATA "/cut/" + job.name + ".plt";
  // The temporary stream closes at the end of this statement, so the new bytes are on disk before
  // the comparison below reads them.
  if (std::getenv("VM_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << program;
  EXPECT_EQ(program, read_file(path));
}

// The job name serves as test name and as golden file name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, GoldenCutTest, testing::ValuesIn(golden_jobs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vm::cutter
