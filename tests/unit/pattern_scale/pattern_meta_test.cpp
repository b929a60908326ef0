// Validation of published certification metadata: each check in its order, with its reason.
#include "pattern_scale/pattern_meta.h"

#include <gtest/gtest.h>

#include <functional>

namespace vm {
namespace {

// Drives validate_published_meta with one valid record and with copies that each break one rule,
// so that a refusal is tied to its own reason text. The valid record describes a 30 by 20 inch
// pattern, and the parsed size and the digest SHA are passed in beside it, so no pattern file is
// needed. Further tests cover the factors and the completed record of accepted metadata, the
// choice of the metadata object within a piece, and the closeness test for sizes.
const std::string SHA(64, 'a');

// The digest is in upper case while SHA is in lower case, so an accepted record also shows that
// case does not matter there. The target equals the parsed 30 by 20, which makes both factors 1.
Json good_meta() {
  return Json{{"schema_version", 1},        {"verification_status", "Verified"},
              {"verified", true},           {"sha256", std::string(64, 'A')},
              {"target_width_in", 30.0},    {"target_height_in", 20.0}};
}

// In the "uniform aspect" case 30 / 30 = 1.0 and 22 / 20 = 1.1 disagree, which uniform mode
// refuses. The same sizes under "XY" get past that and stop at the missing approval, so the mode
// is read without regard to case. The text "true" and the number 1 do not count as verified; the
// flag has to be a real boolean.
TEST(PatternMeta, EachCheckFailsWithItsReasonInOrder) {
  struct Case {
    const char* what;
    // Takes the record by reference because an edit may replace it altogether, as the array case
    // does.
    std::function<void(Json&)> edit;
    double pw, ph;
    const char* reason;
  } cases[] = {
      {"not an object", [](Json& m) { m = Json::array(); }, 30, 20, "No pattern certification metadata."},
      {"schema 2", [](Json& m) { m["schema_version"] = 2; }, 30, 20, "Unsupported pattern certification schema."},
      {"schema missing", [](Json& m) { m.erase("schema_version"); }, 30, 20, "Unsupported pattern certification schema."},
      {"status draft", [](Json& m) { m["verification_status"] = "draft"; }, 30, 20, "Pattern is not Founder-certified."},
      {"verified as text", [](Json& m) { m["verified"] = "true"; }, 30, 20, "Pattern certification is not marked verified."},
      {"verified 1", [](Json& m) { m["verified"] = 1; }, 30, 20, "Pattern certification is not marked verified."},
      {"other digest", [](Json& m) { m["sha256"] = std::string(64, 'b'); }, 30, 20, "Pattern file changed; certification is invalid."},
      {"no parsed size", [](Json&) {}, 0, 20, "Pattern geometry has no measurable physical size."},
      {"source width", [](Json& m) { m["source_width_in"] = 31.0; }, 30, 20, "Source width no longer matches certification."},
      {"source height", [](Json& m) { m["source_height_in"] = "nope"; }, 30, 20, "Source height no longer matches certification."},
      {"no target", [](Json& m) { m.erase("target_height_in"); }, 30, 20, "Certified physical dimensions are missing."},
      {"mode", [](Json& m) { m["scale_mode"] = "stretch"; }, 30, 20, "Unknown pattern scale mode."},
      {"scale vs size", [](Json& m) { m["scale_x"] = 1.1; m["scale_y"] = 1.1; }, 30, 20, "Certified scale does not match certified dimensions."},
      {"uniform aspect", [](Json& m) { m["target_height_in"] = 22.0; }, 30, 20, "Uniform certification is internally inconsistent."},
      {"xy unapproved", [](Json& m) { m["scale_mode"] = "XY"; m["target_height_in"] = 22.0; }, 30, 20, "Non-uniform scaling requires explicit Founder approval."},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one edit from causing the refusal of the next.
    Json m = good_meta();
    c.edit(m);
    MetaValidation v = validate_published_meta(m, c.pw, c.ph, SHA);
    EXPECT_FALSE(v.ok) << c.what;
    EXPECT_EQ(v.reason, c.reason) << c.what;
    // A refusal leaves both factors at 1, even in the case whose record asks for 1.1.
    EXPECT_EQ(v.scale_x, 1.0) << c.what;
    EXPECT_EQ(v.scale_y, 1.0) << c.what;
  }
}

TEST(PatternMeta, ValidMetadataGivesScalesAndNormalisedRecord) {
  Json m = good_meta();
  m["physical_width_in"] = 99.0;  // target_width_in wins
  MetaValidation v = validate_published_meta(m, 30.0, 20.0, SHA);
  ASSERT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(v.reason, "Founder-certified pattern.");
  EXPECT_EQ(v.scale_x, 1.0);
  EXPECT_EQ(v.scale_y, 1.0);
  // The input names no source size; the returned record is completed with the parsed one.
  EXPECT_EQ(v.meta["source_width_in"], 30.0);
  EXPECT_EQ(v.meta["verification_status"], "Verified");

  // Physical sizes stand in for targets; an approved xy scale from the sizes.
  Json xy = Json{{"schema_version", "1"}, {"verification_status", "CERTIFIED"}, {"verified", true},
                 {"sha256", SHA}, {"physical_width_in", 45.0}, {"physical_height_in", 22.0},
                 {"scale_mode", "xy"}, {"nonuniform_approved", true}};
  // The schema version as text and the status in capitals both pass. The factors are 45 / 30 = 1.5
  // and 22 / 20 = 1.1.
  v = validate_published_meta(xy, 30.0, 20.0, SHA);
  ASSERT_TRUE(v.ok) << v.reason;
  EXPECT_DOUBLE_EQ(v.scale_x, 1.5);
  EXPECT_DOUBLE_EQ(v.scale_y, 1.1);
  EXPECT_EQ(v.meta["target_width_in"], 45.0);
}

TEST(PatternMeta, PublishedMetaPrefersPatternMetaObjects) {
  EXPECT_EQ(_published_pattern_meta(Json{{"pattern_meta", Json{{"a", 1}}}, {"pattern_scale", Json{{"b", 1}}}}),
            (Json{{"a", 1}}));
  // A pattern_meta that is not an object is passed over, and pattern_scale is used in its place.
  EXPECT_EQ(_published_pattern_meta(Json{{"pattern_meta", "x"}, {"pattern_scale", Json{{"b", 1}}}}),
            (Json{{"b", 1}}));
  EXPECT_TRUE(_published_pattern_meta(Json{{"name", "X"}}).is_null());
  // At 30 the tolerance lies between 0.149 and 0.16.
  EXPECT_TRUE(_close(30.0, 30.149));
  EXPECT_FALSE(_close(30.0, 30.16));
  // Two zero sizes are equal but still not close, so an absent measurement cannot pass as a match.
  EXPECT_FALSE(_close(0.0, 0.0));
}

}  // namespace
}  // namespace vm
