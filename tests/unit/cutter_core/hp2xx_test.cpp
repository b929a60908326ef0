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

#include "cutter_core/hpgl.h"
#include "cutter_core/nest.h"
#include "cutter_core/svg_reader.h"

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

}  // namespace
}  // namespace vm::cutter
