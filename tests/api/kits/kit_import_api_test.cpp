// The shop's own kits over HTTP: import, the reply form, a restart, a pattern draft, delete.
#include "api_harness.h"
#include "svg_fixtures.h"

#include "core/crypto.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Takes one shop kit through its whole life over HTTP: import from uploaded file bytes, a pattern
// draft, a restart, loading into the job and deletion. Each step of the first test works on what
// the step before it left in the data folder or the job, so their order matters. The second test
// sends requests that must be refused and checks that nothing lands on disk. The fixture's helpers
// wrap file bytes the way a browser upload does and list a reply's keys in order, since key order
// is part of what is pinned.
class KitImportApiTest : public ApiTest {
 protected:
  static Json upload(const std::string& name, const std::string& bytes) {
    return Json{{"name", name}, {"data", "data:application/octet-stream;base64," + base64_encode(bytes)}};
  }
  static std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(KitImportApiTest, ImportSurvivesARestartAndDeleteRemovesIt) {
  // The label's outer blanks must be trimmed, and the last upload is cut-off SVG under the other
  // accepted field, data_base64. One bad file costs a note, not the import.
  Json body{{"year", "2022"}, {"make", "Shop"}, {"model", "Van"}, {"label", " Shop van "},
            {"files", Json::array({upload("HOOD.svg", sized_rect_svg(40, 30, "in")),
                                   upload("LEFT FRONT ROLLUP.plt", "IN;PU0,0;PD20320,0,20320,10160,0,0;PU;"),
                                   Json{{"name", "x.svg"}, {"data_base64", base64_encode("<svg")}}})}};
  HttpResult r = post("/api/kits/import", body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(keys(j), (std::vector<std::string>{
                         "ok", "kit", "replaced", "notes", "kits", "kit_id", "vehicle", "packages",
                         "used", "placed", "roll_width", "job_cost", "inventory", "rolls",
                         "active_roll", "selected", "pieces", "pattern_status", "nest_overflow",
                         "overflow_pieces", "nest_mode", "standard_used", "nest_adjusted",
                         "sill_kept"}));
  // No id was sent, so it is built from make, model and year: Shop, Van, 2022 gives shop-van-2022.
  EXPECT_EQ(j["kit"]["id"], "shop-van-2022");
  EXPECT_EQ(j["kit"]["label"], "Shop van");
  EXPECT_EQ(j["replaced"], false);
  ASSERT_EQ(j["notes"].size(), 1u);
  EXPECT_EQ(j["notes"][0].get<std::string>().rfind("x: SVG did not parse (", 0), 0u);
  EXPECT_EQ(j["kit_id"], "");  // the job is not changed by an import
  // The quiet pattern sync drafted a package for the new hood piece.
  bool hood_draft = false;
  for (const auto& p : j["packages"])
    if (p.value("id", "") == "auto-piece-hood") hood_draft = p.value("from_patterns", false);
  EXPECT_TRUE(hood_draft) << j["packages"].dump();

  start();  // a restart reads the catalog back with the shop's kit in it
  Json kits = get("/api/kits").json()["kits"];
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(kits[0]["pieces"], (Json{"HOOD", "LEFT FRONT ROLLUP"}));

  Json loaded = post("/api/kit", Json{{"kit_id", "shop-van-2022"}}).json();
  // No selection was sent, so only the front rollup is picked and HOOD stays out.
  EXPECT_EQ(loaded["selected"], Json::array({"LEFT FRONT ROLLUP"}));
  ASSERT_EQ(loaded["placed"].size(), 1u);
  // Plotter units are 1/1016 inch: 20320 by 10160 is 20 by 10 inches. The sum is 30 whichever way
  // the nest turns the piece.
  EXPECT_DOUBLE_EQ(loaded["placed"][0]["w"].get<double>() + loaded["placed"][0]["h"].get<double>(), 30.0);

  HttpResult d = post("/api/kits/delete", Json{{"id", "shop-van-2022"}});
  ASSERT_EQ(d.status, 200) << d.body;
  Json dj = d.json();
  std::vector<std::string> dk = keys(dj);
  EXPECT_EQ(std::vector<std::string>(dk.begin(), dk.begin() + 3),
            (std::vector<std::string>{"ok", "kits", "used"}));
  EXPECT_EQ(std::vector<std::string>(dk.end() - 2, dk.end()),
            (std::vector<std::string>{"kit_id", "vehicle"}));
  // The deleted kit was the one loaded, so the job is emptied along with the list.
  EXPECT_EQ(dj["kits"], Json::array());
  EXPECT_EQ(dj["kit_id"], "");
  EXPECT_EQ(dj["placed"], Json::array());
  EXPECT_FALSE(fs::exists(data_ / "kits/shop-van-2022"));
}

TEST_F(KitImportApiTest, RefusalsAreGenericErrorReplies) {
  struct Case { std::string path; Json body; std::string error; } cases[] = {
      {"/api/kits/import", Json{{"year", "2022"}, {"make", "Shop"}}, "Year, make, and model are required."},
      {"/api/kits/import", Json{{"year", "2022"}, {"make", "Shop"}, {"model", "Van"}, {"id", "../../x"},
                                {"files", Json::array({upload("a.svg", sized_rect_svg(1, 1, "in"))})}},
       ""},
      {"/api/kits/delete", Json::object(), "id required."},
      {"/api/kits/delete", Json{{"id", "nope"}}, "Unknown kit."},
  };
  for (const auto& c : cases) {
    HttpResult r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.json()["ok"], false);
    // An empty error means the wording is left open; status and ok are still checked.
    if (!c.error.empty()) {
      EXPECT_EQ(r.json()["error"], c.error);
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
}

}  // namespace
}  // namespace vm::testing
