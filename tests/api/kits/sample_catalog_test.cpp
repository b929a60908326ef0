// The built-in sample catalog: it loads, and its kits show every scale status.
#include "api_harness.h"

#include <set>

namespace vm::testing {
namespace {

// Runs the tests against the shipped kits and calibration records rather than hand-made ones, so
// an edit to that data can fail them.
class SampleCatalogTest : public ApiTest {
 protected:
  std::vector<std::string> resources() const override {
    return {"static", "catalog.json", "kits", "pattern_calibrations.json"};
  }
};

// Scale statuses from all the kits are gathered in one set and compared with the full list. The
// test therefore fails when no kit shows a status and also when a kit yields an unlisted one.
TEST_F(SampleCatalogTest, EveryKitLoadsAndTheStatusesCoverTheVocabulary) {
  Json kits = get("/api/kits").json();
  ASSERT_GE(kits["kits"].size(), 4u);
  std::set<std::string> statuses;
  bool twelve = false;
  for (const auto& k : kits["kits"]) {
    if (k["piece_count"] == 12) twelve = true;
    Json st = post("/api/patterns/status", {{"kit_id", k["id"]}}).json();
    ASSERT_EQ(st["patterns"].size(), k["piece_count"].get<size_t>());
    for (const auto& p : st["patterns"]) {
      ASSERT_FALSE(p.contains("error")) << p;
      statuses.insert(p["scale_status"].get<std::string>());
    }
    // With every piece selected, the reply must name the same pieces in the same order, since JSON
    // arrays compare by position.
    Json all = post("/api/kit", {{"kit_id", k["id"]}, {"selected", k["pieces"]}}).json();
    EXPECT_EQ(all["pieces"], k["pieces"]) << k["id"];
  }
  EXPECT_TRUE(twelve);
  EXPECT_EQ(statuses, (std::set<std::string>{"shop-calibrated", "founder-certified",
                                             "certified-source-geometry", "verified-source-units",
                                             "needs-calibration"}));
  Json state = get("/api/state").json();
  EXPECT_EQ(state["kits"], kits["kits"]);
  EXPECT_EQ(state["catalog_version"], kits["catalog_version"]);
}

TEST_F(SampleCatalogTest, StaleCertificationFallsBackToTheFileUnits) {
  Json st = post("/api/patterns/status", {{"kit_id", "sample-pickup-2021"}}).json();
  bool found = false;
  // The found flag matters: without it the loop would pass silently if the piece were renamed or
  // dropped.
  for (const auto& p : st["patterns"])
    if (p["name"] == "CENTER BACK GLASS") {
      found = true;
      EXPECT_EQ(p["scale_status"], "verified-source-units");
      EXPECT_EQ(p["catalog_certified"], false);
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vm::testing
