// Scale choice, status and the applied scale of one piece.
#include "pattern_scale/pattern_status.h"

#include "fixtures.h"
#include "pattern_scale/calibration.h"
#include "pattern_scale/svg_scale_info.h"

namespace vm::testing {
namespace {

// Follows one piece from its name, file, stored calibration and published metadata to the status
// reported and the scale finally applied. The tests write an SVG and ask status() or
// _pattern_scale_for() for the result; one passes it on to applied_pattern_scale(), which decides
// for itself whether the factors may be used. Stored calibrations sit in a map reached through
// lock_, keyed by kit and piece name, and each carries the digest of the file it was made for.
// Files must therefore be written before their digest is taken.
class PatternStatusTest : public ScaleFixture {
 protected:
  // The kit is fixed to "k", so a piece named DOOR is looked up as k::DOOR. The default empty
  // piece brings no published metadata into play.
  PatternStatus status(const std::string& name, const fs::path& p, const Json& piece = Json::object(),
                       bool founder = false) {
    return _pattern_status(lock_, "k", name, p, piece, founder);
  }
  // The digest is that of the file at this moment, so the result stops being valid once the file
  // is rewritten. The target is fixed at 30 by 20; a file of that size gets factors of 1. The
  // authority decides which certified status comes out.
  Json meta_for(const fs::path& p, const char* authority) {
    return Json{{"schema_version", 1}, {"verification_status", "Verified"}, {"verified", true},
                {"sha256", _file_sha256(p)}, {"target_width_in", 30.0}, {"target_height_in", 20.0},
                {"certification_authority", authority}};
  }
};

TEST_F(PatternStatusTest, SizeLabelGivesUniformOrXyShopCalibration) {
  // 30 / 22.5 and 20 / 15 are both 4/3, so the label gives a uniform scale.
  fs::path p15 = unitless("a.svg", 22.5, 15.0);
  PatternStatus st = status("LEFT REAR DOOR (30,20)", p15);
  EXPECT_EQ(st.scale_status, "shop-calibrated");
  EXPECT_TRUE(st.calibrated);
  EXPECT_DOUBLE_EQ(st.scale_x, 30.0 / 22.5);
  EXPECT_EQ(st.scale_x, st.scale_y);
  EXPECT_DOUBLE_EQ(st.width_in, 30.0);
  EXPECT_EQ(_pattern_scale_for(lock_, "k", "LEFT REAR DOOR (30,20)", p15, Json::object(), false)
                .record["scale_mode"],
            "uniform");

  // One inch more in height splits the axes: 30 / 22.5 = 1.333 but 20 / 16 = 1.25, hence "xy".
  fs::path p16 = unitless("b.svg", 22.5, 16.0);
  ScaleChoice c =
      _pattern_scale_for(lock_, "k", "LEFT REAR DOOR (30,20)", p16, Json::object(), false);
  EXPECT_EQ(c.source, "shop-local");
  EXPECT_EQ(c.record["scale_mode"], "xy");
  EXPECT_EQ(c.record["nonuniform_approved"], true);
  EXPECT_EQ(c.record["source"], "shop-local-filename-label");
  EXPECT_DOUBLE_EQ(c.scale_y, 20.0 / 16.0);

  // The label may sit in the file name instead (blanks around the comma only).
  fs::path named = unitless("DOOR ( 30,20).svg", 22.5, 15.0);
  // The blank just after the opening parenthesis keeps the label from being recognised, so nothing
  // gives a scale.
  EXPECT_EQ(status("DOOR", named).scale_status, "needs-calibration");
  named = unitless("DOOR (30 , 20).svg", 22.5, 15.0);
  EXPECT_EQ(status("DOOR", named).scale_status, "shop-calibrated");
}

TEST_F(PatternStatusTest, ShrinkIsRefusedButStatusStaysShopCalibrated) {
  fs::path p = unitless("a.svg", 22.5, 15.0);
  // 20 / 22.5 = 0.89 and 10 / 15 = 0.67 would shrink the piece. The status still reports the
  // label's calibration; the refusal comes later, in applied_pattern_scale, which falls back to 1
  // on both axes and prints a line saying so.
  PatternStatus st = status("LEFT REAR DOOR (20,10)", p);
  EXPECT_EQ(st.scale_status, "shop-calibrated");
  ::testing::internal::CaptureStdout();
  AppliedScale a = applied_pattern_scale(st);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.scale_x, 1.0);
  EXPECT_EQ(a.scale_y, 1.0);
  EXPECT_NE(out.find("[cut-engine-lock] refusing shrink scale for LEFT REAR DOOR (20,10): "),
            std::string::npos) << out;

  // An untrusted status never applies its factors.
  st.scale_status = "needs-calibration";
  st.calibrated = false;
  // Factors above 1 rule out the shrink refusal, so the 1 that comes back is due to the status.
  st.scale_x = st.scale_y = 1.5;
  ::testing::internal::CaptureStdout();
  a = applied_pattern_scale(st);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.scale_x, 1.0);
  EXPECT_NE(out.find("[cut-engine-lock] skip unverified/provisional scale for LEFT REAR DOOR (20,10): 1.5x1.5"),
            std::string::npos) << out;

  // Only the status text changes here. calibrated is still false, so it is the status that lets
  // 1.5 through.
  st.scale_status = "founder-certified";
  a = applied_pattern_scale(st);
  EXPECT_EQ(a.scale_x, 1.5);
}

TEST_F(PatternStatusTest, StoredCalibrationIsDroppedWhenTheFileChanges) {
  fs::path p = unitless("a.svg", 10.0, 5.0);
  // Placed straight into the map; the digest ties the entry to the file as it is now.
  pattern_calibrations(lock_)["k::DOOR"] =
      Json{{"sha256", _file_sha256(p)}, {"scale_x", 2.0}, {"scale_y", 2.0}};
  PatternStatus st = status("DOOR", p);
  EXPECT_EQ(st.scale_status, "shop-calibrated");
  EXPECT_EQ(st.scale_x, 2.0);

  // 960 by 480 units is the same 10 by 5 inch rectangle, but the new root attributes change the
  // digest. The stored 2.0 no longer applies, and the file is now judged by its own inch sizes.
  write_file(p, rect_svg(960, 480, "width=\"10in\" height=\"5in\""));
  st = status("DOOR", p);
  EXPECT_EQ(st.scale_status, "verified-source-units");
  EXPECT_EQ(st.scale_x, 1.0);
  EXPECT_FALSE(st.calibrated);
  EXPECT_TRUE(pattern_calibrations(lock_).contains("k::DOOR"));  // kept, not in force

  // With a label the edited file falls back to the label.
  st = status("DOOR (20,10)", p);
  EXPECT_EQ(st.scale_status, "shop-calibrated");
  // This 2.0 comes from the label, 20 / 10 and 10 / 5. The longer name also makes another key,
  // which has no stored entry.
  EXPECT_DOUBLE_EQ(st.scale_x, 2.0);
}

TEST_F(PatternStatusTest, PublishedMetadataStatuses) {
  fs::path p = unitless("a.svg", 30.0, 20.0);
  PatternStatus st = status("DOOR", p, Json{{"pattern_meta", meta_for(p, "Sample Lab")}});
  EXPECT_EQ(st.scale_status, "certified-source-geometry");
  EXPECT_TRUE(st.catalog_certified);
  EXPECT_FALSE(st.founder_certified);
  EXPECT_EQ(st.scale_x, 1.0);
  // The authority matches in capitals too, and metadata under pattern_scale serves as well as
  // under pattern_meta.
  st = status("DOOR", p, Json{{"pattern_scale", meta_for(p, "FOUNDER")}});
  EXPECT_EQ(st.scale_status, "founder-certified");
  EXPECT_TRUE(st.founder_certified);
  EXPECT_TRUE(st.calibrated);

  Json text_verified = meta_for(p, "Founder");
  // Text instead of a boolean voids the metadata. With no stored entry, label or physical units to
  // fall back on, the piece ends at needs-calibration.
  text_verified["verified"] = "true";
  st = status("DOOR", p, Json{{"pattern_meta", text_verified}});
  EXPECT_EQ(st.scale_status, "needs-calibration");
}

TEST_F(PatternStatusTest, FounderRegimeCountsOnlyPublishedMetadata) {
  fs::path p = unitless("a.svg", 30.0, 20.0);
  // The stored entry matches the file and the name carries a label; with the founder flag set,
  // neither may give a scale.
  pattern_calibrations(lock_)["k::DOOR (40,30)"] =
      Json{{"sha256", _file_sha256(p)}, {"scale_x", 2.0}, {"scale_y", 2.0}};
  PatternStatus st = status("DOOR (40,30)", p, Json::object(), true);
  EXPECT_EQ(st.scale_status, "founder-certification-invalid");
  EXPECT_EQ(st.scale_reason, "No pattern certification metadata.");
  EXPECT_EQ(st.scale_x, 1.0);
  EXPECT_FALSE(st.calibrated);

  fs::path inches = tmp_ / "in.svg";
  write_file(inches, rect_svg(30, 20, "width=\"30in\" height=\"20in\""));
  // Inches on both axes would otherwise be enough for verified-source-units, but not with the
  // founder flag.
  EXPECT_EQ(status("X", inches, Json::object(), true).scale_status, "founder-certification-invalid");
  EXPECT_EQ(status("X", inches, Json{{"pattern_meta", meta_for(inches, "founder")}}, true).scale_status,
            "founder-certified");
  // A missing file does not throw here: the choice comes back as invalid, with the cause in its
  // record.
  ScaleChoice broken =
      _pattern_scale_for(lock_, "k", "X", tmp_ / "missing.svg", Json::object(), true);
  EXPECT_EQ(broken.source, "founder-certification-invalid");
  EXPECT_FALSE(broken.record["reason"].get<std::string>().empty());
}

TEST_F(PatternStatusTest, PhysicalUnitsOnBothAxesOrNot) {
  // 762 mm is 30 inches and 50.8 cm is 20 inches, so the two axes may use different units as long
  // as both are physical. A bare number or a percentage does not qualify.
  struct Case { const char* size; const char* status; bool explicit_units; } cases[] = {
      {"", "needs-calibration", false},
      {"width=\"30in\" height=\"20in\"", "verified-source-units", true},
      {"width=\"762mm\" height=\"50.8cm\"", "verified-source-units", true},
      {"width=\"30in\" height=\"20\"", "needs-calibration", false},
      {"width=\"100%\" height=\"100%\"", "needs-calibration", false},
  };
  for (const auto& c : cases) {
    fs::path p = tmp_ / "u.svg";
    // The view box stays at 2880 by 1920 units, so only the root's size attributes can change the
    // outcome.
    write_file(p, rect_svg(2880, 1920, c.size));
    PatternStatus st = status("DOOR", p);
    EXPECT_EQ(st.scale_status, c.status) << c.size;
    EXPECT_EQ(st.physical_units_explicit, c.explicit_units) << c.size;
  }
  fs::path p = tmp_ / "u.svg";
  write_file(p, rect_svg(2880, 1920, "width=\"30IN\" height=\"20\""));
  // The width keeps its spelling "30IN" while its unit is given in lower case. One physical axis
  // alone leaves the units not explicit.
  Json info = svg_scale_info(p);
  EXPECT_EQ(info, (Json{{"width", "30IN"}, {"height", "20"}, {"width_unit", "in"},
                        {"height_unit", ""}, {"has_viewbox", true},
                        {"physical_units_explicit", false}, {"scale_status", "needs-calibration"}}));
}

TEST_F(PatternStatusTest, UnparsableFileFailsTheStatus) {
  fs::path p = tmp_ / "bad.svg";
  write_file(p, "<svg><path d=");
  // A file that exists but cannot be parsed makes the status throw, while the digest of a missing
  // file is just empty.
  EXPECT_ANY_THROW(status("DOOR", p));
  EXPECT_EQ(_file_sha256(tmp_ / "missing.svg"), "");
}

TEST(ScaleSegments, ScalesEachAxis) {
  cutter::Polylines segs = {{{1.0, 2.0}, {3.0, 4.0}}};
  cutter::Polylines out = _scale_segments_xy(segs, 2.0, 0.5);
  EXPECT_EQ(out[0][1].x, 6.0);
  EXPECT_EQ(out[0][1].y, 2.0);
  // A factor within 1e-13 of 1 must give back points equal to the input.
  EXPECT_EQ(_scale_segments_xy(segs, 1.0 + 1e-13, 1.0), segs);
}

}  // namespace
}  // namespace vm::testing
