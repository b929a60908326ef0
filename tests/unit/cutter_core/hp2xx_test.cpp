// Feeds cut programs of a real nest to Debian's hp2xx, an HP-GL reader written independently of
// this encoder: every command must be understood and the coordinate range it reports must equal
// the nest's bounds in plotter units. Skipped when hp2xx is not installed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "cut_fixtures.h"
#include "cutter_core/cut_program.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/nest.h"
#include "cutter_core/svg_reader.h"
#include "cutter_core/weeding.h"

namespace vm::cutter {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

long long plotter_units(double inches) {
  return static_cast<long long>(std::nearbyint(inches * PLOTTER_UNITS_PER_INCH));
}

TEST(Hp2xx, ReadsEveryCommandOfANestedCut) {
  if (std::system("command -v hp2xx >/dev/null 2>&1") != 0) GTEST_SKIP() << "hp2xx not installed";

  const std::string dir = VM_TEST_DATA "/svg/";
  NestPieces pieces;
  for (const char* name : {"door_glass_mm", "quarter_glass", "dropped_elements"}) {
    pieces.push_back({name, parse_svg(dir + name + ".svg").segments});
  }
  const NestResult nest = nest_aabb(pieces, 24.0, 0.5);
  Polylines all;
  for (const PlacedPiece& p : nest.placed) all.insert(all.end(), p.segments.begin(), p.segments.end());
  const Bounds b = bounds(all);
  const std::string program = hpgl_from_segments(all);

  const fs::path work = fs::path(VM_BINARY_DIR) / "hp2xx_test";
  fs::create_directories(work);
  std::ofstream(work / "cut.plt", std::ios::binary) << program;
  const std::string cmd = "cd '" + work.string() +
                          "' && hp2xx -t -m hpgl -f out.hpgl cut.plt </dev/null >hp2xx.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(work / "hp2xx.log");
  const std::string log = slurp(work / "hp2xx.log");

  EXPECT_NE(log.find("command(s) ignored: 0"), std::string::npos) << log;
  std::smatch m;
  const std::regex range(R"(Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\))");
  ASSERT_TRUE(std::regex_search(log, m, range)) << log;
  EXPECT_EQ(std::stoll(m[1]), plotter_units(b.min_x));
  EXPECT_EQ(std::stoll(m[2]), plotter_units(b.min_y));
  EXPECT_EQ(std::stoll(m[3]), plotter_units(b.max_x));
  EXPECT_EQ(std::stoll(m[4]), plotter_units(b.max_y));
  // The nest starts half an inch in on both axes.
  EXPECT_EQ(plotter_units(b.min_x), 508);
  EXPECT_EQ(plotter_units(b.min_y), 508);
}

// hp2xx's log of reading one program (run in a folder of its own per name).
std::string hp2xx_log(const std::string& name, const std::string& program) {
  const fs::path work = fs::path(VM_BINARY_DIR) / "hp2xx_test" / name;
  fs::create_directories(work);
  std::ofstream(work / "cut.plt", std::ios::binary) << program;
  const std::string cmd = "cd '" + work.string() +
                          "' && hp2xx -t -m hpgl -f out.hpgl cut.plt </dev/null >hp2xx.log 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
  return slurp(work / "hp2xx.log");
}

// Every command understood except FS (knife force), which hp2xx, a pen-plotter reader, does not
// know: it reports each one it skips as "FS: ignored".
void expect_only_force_ignored(const std::string& program, const std::string& log) {
  std::size_t force = 0;
  for (std::size_t at = 0; (at = program.find("FS", at)) != std::string::npos; ++at) ++force;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(command\(s\) ignored: (\d+))"))) << log;
  EXPECT_EQ(std::stoul(m[1]), force) << log;
  const std::regex skipped(R"(([A-Z]{2}): ignored)");
  const std::sregex_iterator end;
  std::size_t named = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), skipped); it != end; ++it) {
    EXPECT_EQ((*it)[1], "FS") << log;
    ++named;
  }
  EXPECT_EQ(named, force) << log;
}

class Hp2xxControlsTest : public testing::TestWithParam<testing_fixtures::GoldenJob> {};

TEST_P(Hp2xxControlsTest, ReadsEveryGoldenProgramAndTheRealNestWithTheControls) {
  if (std::system("command -v hp2xx >/dev/null 2>&1") != 0) GTEST_SKIP() << "hp2xx not installed";
  const testing_fixtures::GoldenJob& job = GetParam();
  const std::string golden = slurp(VM_TEST_DATA "/cut/" + job.name + ".plt");
  ASSERT_FALSE(golden.empty());
  expect_only_force_ignored(golden, hp2xx_log("golden_" + job.name, golden));

  const NestResult nest = testing_fixtures::fixture_nest(12.0);
  const std::string program = hpgl_cut_program(nest.placed, job.options);
  const std::string log = hp2xx_log("nest_" + job.name, program);
  expect_only_force_ignored(program, log);
  // The knife stays within the blade offset of the nest, or of the weed frame around it.
  const Bounds b = bounds(testing_fixtures::flat(testing_fixtures::piece_lists(nest)));
  const double reach = (job.options.weed_box || job.options.weed_lines ? WEED_BOX_GAP_IN : 0.0) +
                       job.options.blade_offset_in;
  std::smatch m;
  const std::regex range(R"(Coordinate range: \((-?\d+), (-?\d+)\) \.\.\. \((-?\d+), (-?\d+)\))");
  ASSERT_TRUE(std::regex_search(log, m, range)) << log;
  EXPECT_GE(std::stoll(m[1]), plotter_units(b.min_x - reach) - 1);
  EXPECT_GE(std::stoll(m[2]), plotter_units(b.min_y - reach) - 1);
  EXPECT_LE(std::stoll(m[3]), plotter_units(b.max_x + reach) + 1);
  EXPECT_LE(std::stoll(m[4]), plotter_units(b.max_y + reach) + 1);
}

INSTANTIATE_TEST_SUITE_P(Controls, Hp2xxControlsTest,
                         testing::ValuesIn(testing_fixtures::golden_jobs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vm::cutter
