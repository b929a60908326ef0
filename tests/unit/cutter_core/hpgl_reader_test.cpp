/*
 * Checks the reader that turns HP-GL text into polylines in inches, and the SVG text made from
 * those polylines. Short command strings pin how pen state, position and relative mode carry from
 * one command to the next. Other tests send the encoder's own output through the reader, then
 * through SVG and back, with tolerances derived from the rounding at each stage. The last test
 * replays the fuzz corpus from the source tree, so it needs that folder at run time.
 */
#include "cutter_core/hpgl_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/svg_reader.h"

namespace vm::cutter {
namespace {

// One plotter unit in inches; multiplying by it turns the tables' whole-number coordinates into
// what the reader returns.
constexpr double UNIT = 1.0 / 1016.0;

void expect_near(const Polylines& got, const Polylines& want, double tolerance) {
  // The size checks must be fatal because the loops index both lists. A fatal failure leaves only
  // this helper, and the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << "polyline " << i;
    for (size_t k = 0; k < want[i].size(); ++k) {
      EXPECT_NEAR(got[i][k].x, want[i][k].x, tolerance) << i << "/" << k;
      EXPECT_NEAR(got[i][k].y, want[i][k].y, tolerance) << i << "/" << k;
    }
  }
}

TEST(HpglReader, OneInchCornerIsOnePolylineOfThreePoints) {
  // The pen-up position becomes the first point of the path, so two PD pairs give three points.
  const Polylines lines = read_hpgl("IN;PU0,0;PD1016,0,1016,1016;PU;");
  expect_near(lines, {{{0, 0}, {1, 0}, {1, 1}}}, 0);
  EXPECT_EQ(polylines_svg_text(lines),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1.0in\" height=\"1.0in\" "
            "viewBox=\"0 0 1.0 1.0\">\n"
            "<g fill=\"none\" stroke=\"#000\" stroke-width=\"0.02\">\n"
            "<polyline points=\"0.0000,0.0000 1.0000,0.0000 1.0000,1.0000\"/>\n"
            "</g></svg>");
  const SvgPattern piece = parse_svg_text(polylines_svg_text(lines));
  EXPECT_DOUBLE_EQ(*piece.sizing.width_in, 1.0);
  EXPECT_DOUBLE_EQ(*piece.sizing.height_in, 1.0);
}

struct ReadCase {
  const char* name;
  std::string text;
  Polylines want;  // plotter units
};

class HpglReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(HpglReadTest, ReadsThePenPaths) {
  Polylines want = GetParam().want;
  // Expected paths are written in plotter units for legibility and scaled here, on a copy, before
  // the comparison in inches.
  for (Polyline& l : want)
    for (Point& p : l) p = Point{p.x * UNIT, p.y * UNIT};
  expect_near(read_hpgl(GetParam().text), want, 1e-12);
}

// Position persists across commands, and relative pairs add up. In relative_moves_and_pens, PR
// turns 100,0 and 0,100 from (100,100) into (200,100) and (200,200); PU10,10 then lifts to
// (210,210), where the next path starts after PA restores absolute mode. In
// in_ends_path_and_resets_relative, PU20,20 lands on (20,20) and not (30,30), because IN cancelled
// PR.
INSTANTIATE_TEST_SUITE_P(
    Commands, HpglReadTest,
    testing::Values(
        ReadCase{"no_pen_down", "IN;SP1;PU0,0;PU100,100;SP0;", {}},
        ReadCase{"pu_takes_its_last_pair", "PU5,5,200,300;PD400,300;", {{{200, 300}, {400, 300}}}},
        ReadCase{"pd_without_pu_starts_at_origin", "PD10,0;", {{{0, 0}, {10, 0}}}},
        ReadCase{"lone_point_dropped", "PU1,1;PD;PU;PD5,5;", {{{1, 1}, {5, 5}}}},
        ReadCase{"relative_moves_and_pens",
                 "IN;SP1;PU100,100;PR;PD100,0,0,100;PU10,10;SP2;PA;PD300,300;PU;",
                 {{{100, 100}, {200, 100}, {200, 200}}, {{210, 210}, {300, 300}}}},
        ReadCase{"pa_with_pen_down_draws", "PU0,0;PD;PA50,0,50,50;PU;", {{{0, 0}, {50, 0}, {50, 50}}}},
        ReadCase{"in_ends_path_and_resets_relative", "PR;PD10,10;IN;PU20,20;PD30,20;",
                 {{{0, 0}, {10, 10}}, {{20, 20}, {30, 20}}}},
        ReadCase{"blanks_newlines_and_no_semicolons", "IN\r\npu 0 0\npd 10 0 10 10\nPU0,0PD-5,0;",
                 {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {-5, 0}}}},
        ReadCase{"decimals_and_signs", "PU+1.5,.5;PD2.,-3;", {{{1.5, 0.5}, {2, -3}}}},
        ReadCase{"odd_number_ignored", "PD10,20,30;", {{{0, 0}, {10, 20}}}},
        ReadCase{"label_text_skipped", "PU0,0;LBPD999,999\x03;PD1,1;", {{{0, 0}, {1, 1}}}},
        ReadCase{"device_commands_change_nothing", "IN;SP1;PU;VS20;FS80;PU0,0;PD7,7;PU7,7;SP0;",
                 {{{0, 0}, {7, 7}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HpglReader, RoundTripsTheEncodersProgramWithinAPlotterUnit) {
  const Polylines original{{{0.25, 0.5}, {10.3337, 0.5}, {10.3337, 7.77777}, {0.25, 0.5}},
                           {{2.0, 2.0}, {3.123456, 4.654321}}};
  const Polylines read = read_hpgl(hpgl_from_segments(original));
  // The encoder rounds each coordinate to a whole unit, so an axis is off by at most half a unit:
  // 3.123456 in is 3173.43 units and comes back as 3173. The extra 1e-12 covers floating-point
  // error.
  expect_near(read, original, 0.5 * UNIT + 1e-12);
  // The stored SVG is read back in inches, shifted to its own corner.
  const SvgPattern piece = parse_svg_text(polylines_svg_text(read));
  // 0.25 and 0.5 are the smallest x and y of the drawing, exactly 254 and 508 units, so the shift
  // adds no rounding of its own.
  Polylines shifted = original;
  for (Polyline& l : shifted)
    for (Point& p : l) p = Point{p.x - 0.25, p.y - 0.5};
  // Four decimals in the SVG add up to 0.00005 in, about 0.05 unit, to the half unit above, so one
  // whole unit is enough.
  expect_near(piece.segments, shifted, UNIT);
  EXPECT_TRUE(piece.sizing.physical_units_explicit);
}

TEST(HpglReader, RefusesCoordinatesBeyondThePlotter) {
  // The second text exceeds 1073741823 only once its relative steps are added up, so the running
  // position must be checked as well as each number. The third has 400 digits, more than a double
  // can hold.
  for (const std::string& text : {std::string("PD2000000000,0;"), std::string("PR;PD1073741823,0,1,0;"),
                                 "PD" + std::string(400, '9') + ",1;"}) {
    EXPECT_THROW(read_hpgl(text), CutterError) << text.substr(0, 30);
  }
}

TEST(HpglReader, SmallDrawingGetsTheMinimumBox) {
  // The line is 0.01 in wide and has no height; both sides are raised to 0.1 in, which avoids a
  // zero-sized viewBox.
  const std::string svg = polylines_svg_text({{{0, 0}, {0.01, 0}}});
  EXPECT_NE(svg.find("width=\"0.1in\" height=\"0.1in\" viewBox=\"0 0 0.1 0.1\""), std::string::npos)
      << svg;
}

// The fuzz target's corpus, replayed. The hand-written seeds (named .plt or .hpgl) are
// drawings: each reads, and its SVG form reads back. The inputs the fuzzer kept (named by their
// hash) may be refused, but only with a CutterError, and what they give is well-formed SVG.
TEST(HpglReader, SeedCorpusReadsBack) {
  const std::filesystem::path dir =
      std::filesystem::path(VM_SOURCE_ROOT) / "tests/fuzz/corpus/fuzz_hpgl_reader";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string ext = entry.path().extension().string();
    const bool seed = ext == ".plt" || ext == ".hpgl";
    Polylines lines;
    try {
      lines = read_hpgl(bytes.str());
    } catch (const CutterError&) {
      // Refusal is acceptable only for inputs the fuzzer kept; a refused seed fails the test.
      EXPECT_FALSE(seed) << entry.path();
      continue;
    }
    if (seed) {
      ASSERT_FALSE(lines.empty()) << entry.path();
      ++seeds;
    }
    if (seed) {
      EXPECT_NO_THROW(parse_svg_text(polylines_svg_text(lines))) << entry.path();
    } else if (!lines.empty()) {
      // Well-formed always; paths shorter than the decimals written may leave nothing to cut.
      try {
        // An XmlError means the SVG text itself was malformed, so it fails the test, while a plain
        // CutterError is tolerated.
        parse_svg_text(polylines_svg_text(lines));
      } catch (const XmlError& e) {
        ADD_FAILURE() << entry.path() << ": " << e.what();
      } catch (const CutterError&) {
      }
    }
  }
  // Without this floor, a folder that had lost its seeds would pass with little or nothing
  // checked.
  EXPECT_GE(seeds, 4);
}

}  // namespace
}  // namespace vm::cutter
