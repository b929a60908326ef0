// Small pattern files with their expected polylines (worked out by hand) and the exact bytes of
// their cut programs. Set VM_UPDATE_GOLDEN=1 to rewrite the .plt files after a deliberate change,
// then review the difference before committing it.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/svg_reader.h"

namespace vm::cutter {
namespace {

const std::string kDir = VM_TEST_DATA "/svg/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double to_double(std::string_view s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// One polyline per line, points "x,y" separated by blanks.
Polylines read_expected(const std::string& path) {
  Polylines out;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream pts(line);
    std::string pt;
    Polyline pl;
    while (pts >> pt) {
      const auto comma = pt.find(',');
      pl.push_back({to_double(pt.substr(0, comma)), to_double(pt.substr(comma + 1))});
    }
    if (!pl.empty()) out.push_back(pl);
  }
  return out;
}

struct GoldenCase {
  std::string name;
  bool has_expected_polylines;
  friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class GoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, PolylinesAndCutProgramMatch) {
  const GoldenCase& c = GetParam();
  const SvgPattern pattern = parse_svg(kDir + c.name + ".svg");
  if (c.has_expected_polylines) {
    const Polylines want = read_expected(kDir + c.name + ".expected.txt");
    ASSERT_EQ(pattern.segments.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(pattern.segments[i].size(), want[i].size()) << "polyline " << i;
      for (std::size_t j = 0; j < want[i].size(); ++j) {
        EXPECT_NEAR(pattern.segments[i][j].x, want[i][j].x, 1e-12) << i << "," << j;
        EXPECT_NEAR(pattern.segments[i][j].y, want[i][j].y, 1e-12) << i << "," << j;
      }
    }
  }
  const std::string program = hpgl_from_segments(pattern.segments);
  const std::string plt = kDir + c.name + ".plt";
  if (std::getenv("VM_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(plt, std::ios::binary) << program;
  }
  EXPECT_EQ(program, read_file(plt));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest,
                         testing::Values(GoldenCase{"quarter_glass", true},
                                         GoldenCase{"dropped_elements", true},
                                         GoldenCase{"door_glass_mm", false}));

TEST(GoldenFaults, FilesThatAreNotPatterns) {
  try {
    parse_svg(kDir + "not_svg.html");
    FAIL();
  } catch (const CutterError& e) {
    EXPECT_STREQ(e.what(), "Selected file is not an SVG.");
  }
  try {
    parse_svg(kDir + "broken.svg");
    FAIL();
  } catch (const XmlError& e) {
    EXPECT_STREQ(e.what(), "Start-end tags mismatch");  // the XML parser's own words
    EXPECT_GT(e.offset, 0);
  }
}

TEST(GoldenFixtures, DoorGlassReadsInMillimetres) {
  const SvgPattern p = parse_svg(kDir + "door_glass_mm.svg");
  ASSERT_EQ(p.segments.size(), 1u);
  const Bounds b = bounds(p.segments);
  EXPECT_NEAR(b.height(), 260 / 25.4, 1e-9);  // y from 20 to 280 mm
  // The sill: ten vertices 60 mm apart (80 for the last) on the largest y.
  const Polyline& line = p.segments[0];
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(line[i].y, b.max_y, 1e-12) << i;
    EXPECT_NEAR(line[i].x - line[0].x, (i < 9 ? 60 * i : 560) / 25.4, 1e-9) << i;
  }
  // Sill, V, 32 cubic, 24 + 24 quadratic steps, and the arc: its 80-mm radius sweeps
  // 2·asin(82.46/160) = 1.0836 rad, so 1.0836 × 80 / 5 → 17 steps, ending on the start (no
  // closing point; the arc's last step lands within rounding of it).
  EXPECT_EQ(line.size(), 10u + 1 + 32 + 24 + 24 + 17);
  EXPECT_NEAR(dist(line.back(), line.front()), 0.0, 1e-10);
  EXPECT_TRUE(p.sizing.physical_units_explicit);
}

}  // namespace
}  // namespace vm::cutter
