// The calibration store and calibration from a measured size.
#include "pattern_scale/calibration.h"

#include "app_shell/errors.h"
#include "core/fs.h"
#include "fixtures.h"

namespace vm::testing {
namespace {

// Checks how a measured target size becomes a calibration record, and how stored calibrations are
// merged, removed and written back. The measured-size tests write an SVG of known size, then
// compare the factors, the mode and the JSON record, or expect a refusal. The store test puts one
// JSON file under root and one under data and works on the map they share through lock_. Its steps
// depend on each other: load, remove, then read the saved file.
class CalibrationTest : public ScaleFixture {};

TEST_F(CalibrationTest, MeasuredSizeWithinAspectToleranceIsUniform) {
  fs::path p = unitless("a.svg", 10.0, 5.0);
  // 20 / 10 = 2.0 across and 10.02 / 5 = 2.004 down are close enough for uniform. Both axes then
  // take 2.0, while the record keeps the measured 10.02 as its target height.
  PatternCalibration c = measured_calibration(p, 20.0, 10.02);
  EXPECT_EQ(c.scale_mode, "uniform");
  EXPECT_DOUBLE_EQ(c.scale_x, 2.0);
  EXPECT_DOUBLE_EQ(c.scale_y, 2.0);
  Json j = c.to_json();
  EXPECT_EQ(j["nonuniform_approved"], false);
  EXPECT_EQ(j["source"], "shop-local");
  EXPECT_EQ(j["sha256"], _file_sha256(p));
  EXPECT_EQ(j["target_height_in"], 10.02);
  // Collecting the keys by iteration pins their order as well as their names.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "sha256", "scale_x", "scale_y", "target_width_in", "target_height_in",
                      "source_width_in", "source_height_in", "verified", "verification_status",
                      "scale_mode", "nonuniform_approved", "source", "updated"}));

  // 10.2 / 5 = 2.04 is too far from 2.0, so each axis keeps its own factor and the record comes
  // out approved as non-uniform.
  c = measured_calibration(p, 20.0, 10.2);
  EXPECT_EQ(c.scale_mode, "xy");
  EXPECT_DOUBLE_EQ(c.scale_y, 10.2 / 5.0);
  EXPECT_EQ(c.to_json()["nonuniform_approved"], true);
}

TEST_F(CalibrationTest, FlatGeometryIsRefused) {
  // The page is 1 inch high, but the only path is a horizontal line: the drawn height is 0 and
  // gives nothing to scale from.
  fs::path p = tmp_ / "line.svg";
  write_file(p, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10in\" height=\"1in\" "
                "viewBox=\"0 0 10 1\"><path d=\"M0,0 L10,0\"/></svg>");
  try {
    measured_calibration(p, 20.0, 10.0);
    FAIL() << "no refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Pattern has no measurable geometry.");
  }
}

TEST_F(CalibrationTest, StoreMergesBuiltInWithTheShopsAndSavesWithNewline) {
  write_file(tmp_ / "root" / "pattern_calibrations.json",
             R"({"k::A": {"scale_x": 1.1, "note": "built-in"}, "k::B": {"scale_x": 1.2}})");
  write_file(tmp_ / "data" / "pattern_calibrations.json", R"({"k::B": {"scale_x": 1.5}})");
  load_pattern_calibrations(lock_);
  // For k::B the shop's 1.5 wins over the built-in 1.2, while k::A comes through with its note.
  EXPECT_EQ(pattern_calibrations(lock_), (Json{{"k::A", {{"scale_x", 1.1}, {"note", "built-in"}}},
                                               {"k::B", {{"scale_x", 1.5}}}}));
  remove_pattern_calibration(lock_, "k::A");
  std::string saved = *read_file(tmp_ / "data" / "pattern_calibrations.json");
  EXPECT_EQ(saved, "{\n  \"k::B\": {\n    \"scale_x\": 1.5\n  }\n}\n");

  // A shop copy that is not an object counts as empty.
  write_file(tmp_ / "data" / "pattern_calibrations.json", "[1, 2]");
  load_pattern_calibrations(lock_);
  // Both built-in keys are back: the earlier removal of k::A did not reach the root file, which is
  // read again here.
  EXPECT_EQ(pattern_calibrations(lock_).size(), 2u);
  EXPECT_EQ(_pattern_key(Json(" kit "), Json(" LEFT FRONT ROLLUP ")), "kit::LEFT FRONT ROLLUP");
}

}  // namespace
}  // namespace vm::testing
