// The kit routes over HTTP against small catalogs written per test.
#include "api_harness.h"
#include "svg_fixtures.h"

#include "core/numbers.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Runs the kit, nest, calibration and catalog routes against small catalogs and SVG files whose
// sizes are known in inches, so expected scales and overflows can be worked out by hand. A
// fixture's prepare() writes the files before the server starts; the tests then post requests and
// compare replies, saved state, printed lines and files on disk. The server holds one current job,
// so a request may depend on the kit, selection and roll width left by the one before it.
// KitRoutesTest covers a good catalog, while CatalogFormsTest covers older, broken and incomplete
// ones.
std::string inch_rect(double w, double h) { return sized_rect_svg(w, h, "in"); }

Json piece(const std::string& name, const std::string& svg) {
  return Json{{"name", name}, {"svg", svg}};
}

class KitRoutesTest : public ApiTest {
 protected:
  void restart() {
    get("/api/kits");
    // The data folder is kept and prepare() is not run again, so whatever a test sees after this
    // was read back from disk. CatalogFormsTest relies on the same thing when it swaps catalogs.
    start();
  }
  // Patterns are spread over the data folder (abc) and the program folder (other), so both places
  // must be searched. On the 40-inch roll the tests start with, BACK at 44 by 18 fits only when
  // turned, and TALL at 50 by 45 fits neither way. NOPE.svg is named in the catalog but never
  // written.
  void prepare() override {
    write_text(data_ / "kits/abc/LFR.svg", inch_rect(30, 20));
    write_text(data_ / "kits/abc/RFR.svg", inch_rect(30, 20));
    write_text(data_ / "kits/abc/BACK.svg", inch_rect(44, 18));
    write_text(data_ / "kits/abc/TALL.svg", inch_rect(50, 45));
    write_text(data_ / "kits/abc/BROKEN.svg", "<svg><path d=");
    write_text(root_ / "kits/other/DOOR.svg", inch_rect(10, 5));
    write_text(root_ / "kits/other/SMALL.svg", inch_rect(30, 20));
    // The first two svg paths are absolute paths from other machines, one Windows and one Linux.
    // They must still lead to kits/abc under this test's folders, or the rollup tests would place
    // nothing. QUARTER and VENT share one 30 by 20 drawing but carry different sizes in their
    // names.
    Json catalog = {
        {"version", "2024.05.01"},
        {"kits",
         {{{"id", "abc"}, {"label", "2021 Test Truck"}, {"year", "2021"}, {"make", "Test"},
           {"pieces",
            {piece("LEFT FRONT ROLLUP", "C:\\Users\\bob\\Vellumark\\kits\\abc\\LFR.svg"),
             piece("RIGHT FRONT ROLLUP", "/home/someone/.local/share/Vellumark/kits/abc/RFR.svg"),
             piece("BACK GLASS", "kits/abc/BACK.svg"), piece("TALL", "kits/abc/TALL.svg"),
             piece("BROKEN", "kits/abc/BROKEN.svg"), piece("MISSING", "kits/abc/NOPE.svg")}}},
          {{"id", "other"}, {"label", "Other Car"},
           {"pieces", {piece("DOOR", "kits/other/DOOR.svg"),
                       piece("QUARTER (20,10)", "kits/other/SMALL.svg"),
                       piece("VENT (45,30)", "kits/other/SMALL.svg")}}},
          {{"id", "fallback"}, {"label", "Fallback"},
           {"pieces", {piece("DRIVER FRONT ROLLUP", "kits/abc/LFR.svg"),
                       piece("PASSENGER FRONT ROLLUP", "kits/abc/RFR.svg"),
                       piece("BACK GLASS", "kits/abc/BACK.svg")}}}}}};
    write_text(data_ / "catalog.json", dump_store(catalog));
  }
  // Uses EXPECT because a fatal ASSERT can only stand in a function that returns void. After a bad
  // status the test therefore runs on with whatever the body held.
  Json kit(const Json& body) {
    HttpResult r = post("/api/kit", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  static std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.is_object() ? p.value("name", "") : p.get<std::string>());
    return out;
  }
};

TEST_F(KitRoutesTest, KitWithoutSelectionNestsTheFrontRollups) {
  Json j = kit({{"kit_id", "abc"}});
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["kit_id"], "abc");
  EXPECT_EQ(j["vehicle"], "2021 Test Truck");
  EXPECT_EQ(j["job_mode"], "vehicle");
  // With no selection sent, the kit's front rollups are chosen by name. The fallback kit below
  // shows that DRIVER and PASSENGER serve as well as LEFT and RIGHT, and a kit with neither starts
  // with an empty job.
  EXPECT_EQ(j["selected"], (Json{"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  EXPECT_EQ(names(j["placed"]).size(), 2u);
  EXPECT_EQ(j["pieces"], (Json{"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  EXPECT_GT(j["used"].get<double>(), 0.0);
  EXPECT_EQ(j["nest_overflow"], false);
  const Json& row = j["pattern_status"][0];
  EXPECT_EQ(row["scale_status"], "verified-source-units");
  EXPECT_EQ(row["source_width_in"], 30.0);
  EXPECT_TRUE(row["scale_reason"].is_null());
  // Only the first and last five keys are pinned, so a field added in the middle of the reply does
  // not break this test, but one added at either end does.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> head(keys.begin(), keys.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::string>{"ok", "kit_id", "vehicle", "job_mode", "used"}));
  std::vector<std::string> tail(keys.end() - 5, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"overflow_pieces", "nest_mode", "standard_used",
                                            "nest_adjusted", "sill_kept"}));
  EXPECT_EQ(j["nest_mode"], "standard");
  EXPECT_EQ(j["standard_used"], j["used"]);
  const Json& placed = j["placed"][0];
  std::vector<std::string> pkeys;
  for (auto it = placed.begin(); it != placed.end(); ++it) pkeys.push_back(it.key());
  EXPECT_EQ(pkeys, (std::vector<std::string>{"name", "rotation", "w", "h", "segments", "sill"}));

  Json fb = kit({{"kit_id", "fallback"}});
  EXPECT_EQ(fb["selected"], (Json{"DRIVER FRONT ROLLUP", "PASSENGER FRONT ROLLUP"}));
  EXPECT_EQ(fb["placed"].size(), 2u);
  Json none = kit({{"kit_id", "other"}});
  EXPECT_EQ(none["selected"], Json::array());
  EXPECT_EQ(none["placed"], Json::array());
  EXPECT_EQ(none["used"], 0.0);
}

TEST_F(KitRoutesTest, ClearReselectAndUnknownKits) {
  kit({{"kit_id", "abc"}});
  // Without kit_id the loaded kit stays. A name the kit lacks is kept in selected but gives no
  // entry in pieces.
  Json j = kit({{"selected", {"BACK GLASS", "NOT IN KIT"}}});
  EXPECT_EQ(j["kit_id"], "abc");
  EXPECT_EQ(j["selected"], (Json{"BACK GLASS", "NOT IN KIT"}));
  EXPECT_EQ(j["pieces"], (Json{"BACK GLASS"}));

  for (const Json& id : {Json("__clear__"), Json(nullptr), Json(""), Json("no-such-kit")}) {
    // The kit is loaded again on each pass; otherwise the second and later ids would be tried on a
    // job that is already empty and prove nothing. An unknown id clears the job with status 200,
    // just like the clear marker, null and an empty string.
    kit({{"kit_id", "abc"}});
    j = kit({{"kit_id", id}});
    EXPECT_EQ(j["kit_id"], "") << id;
    EXPECT_EQ(j["vehicle"], "") << id;
    EXPECT_EQ(j["placed"], Json::array()) << id;
    EXPECT_EQ(j["selected"], Json::array()) << id;
    EXPECT_EQ(j["used"], 0.0) << id;
  }
  Json state = get("/api/state").json();
  EXPECT_EQ(state["kit_id"], "");
  EXPECT_EQ(state["pattern_status"], Json::array());
}

TEST_F(KitRoutesTest, BrokenAndMissingFilesAreSkippedWithALine) {
  ::testing::internal::CaptureStdout();
  Json j = kit({{"kit_id", "abc"}, {"selected", {"BROKEN", "MISSING", "BACK GLASS"}}});
  // The capture ends before the first check, so a failure message is not swallowed by it.
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(j["pieces"], (Json{"BACK GLASS"}));
  // Skipped pieces stay selected; only pieces tells which ones were really loaded.
  EXPECT_EQ(j["selected"], (Json{"BROKEN", "MISSING", "BACK GLASS"}));
  EXPECT_NE(out.find("skip BROKEN "), std::string::npos) << out;
  EXPECT_NE(out.find("skip MISSING "), std::string::npos) << out;

  Json st = post("/api/patterns/status", {{"kit_id", "abc"}}).json();
  // The status route lists each catalog piece in catalog order, including those that cannot be
  // read: BROKEN is fifth and carries an error instead of dropping out, which would shift the
  // later rows.
  ASSERT_EQ(st["patterns"].size(), 6u);
  EXPECT_EQ(st["patterns"][4]["name"], "BROKEN");
  EXPECT_TRUE(st["patterns"][4].contains("error"));
  EXPECT_EQ(st["patterns"][0]["key"], "abc::LEFT FRONT ROLLUP");
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(st["patterns"][0]["sha256"].get<std::string>().size(), 64u);
  // Asking for the status of an unknown kit is no error: the id is echoed with an empty list.
  // Calibrating a piece of such a kit gives 404 instead.
  EXPECT_EQ(post("/api/patterns/status", {{"kit_id", "nope"}}).json(),
            (Json{{"ok", true}, {"kit_id", "nope"}, {"vehicle", ""}, {"patterns", Json::array()}}));
}

TEST_F(KitRoutesTest, RenestOnAWiderRollClearsTheOverflow) {
  Json j = kit({{"kit_id", "abc"}, {"selected", {"TALL", "BACK GLASS"}}});
  // Both sides of TALL, 50 and 45, exceed 40, so turning cannot help. An overflowing piece is
  // reported but still placed, which is why two pieces are counted further down.
  EXPECT_EQ(j["nest_overflow"], true);
  EXPECT_EQ(j["overflow_pieces"], (Json{"TALL"}));
  HttpResult bad = post("/api/nest", {{"roll_width", "wide"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["ok"], false);
  EXPECT_EQ(get("/api/state").json()["roll_width"], 40.0);
  // A roll of no width (or less) is refused and changes nothing.
  for (const Json& w : {Json(0), Json(-5.0), Json("0")}) {
    bad = post("/api/nest", {{"roll_width", w}});
    EXPECT_EQ(bad.status, 400) << w;
    EXPECT_EQ(bad.json(), (Json{{"ok", false}, {"error", "Roll width must be more than 0 inches."}})) << w;
  }
  EXPECT_EQ(get("/api/state").json()["roll_width"], 40.0);
  EXPECT_EQ(get("/api/state").json()["placed"].size(), 2u);
  // The width may arrive as text as long as it reads as a number. At 60 inches TALL fits, and the
  // overflow marks must go.
  j = post("/api/nest", {{"roll_width", "60"}}).json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["roll_width"], 60.0);
  EXPECT_EQ(j["nest_overflow"], false);
  EXPECT_EQ(j["overflow_pieces"], Json::array());
  // The second coordinate of a point runs across the roll, so none may lie beyond the new width.
  for (const auto& p : j["placed"])
    for (const auto& line : p["segments"])
      for (const auto& pt : line) EXPECT_LE(pt[1].get<double>(), 60.0);
  // A missing width keeps the current one.
  EXPECT_EQ(post("/api/nest", Json::object()).json()["roll_width"], 60.0);
}

TEST_F(KitRoutesTest, CalibrateRefusalsAndAnotherKitsPiece) {
  // The first three are refused for their input, before any lookup matters; the last two have
  // valid sizes but an unknown piece or kit. Both kinds of miss give the same words.
  struct Case { Json body; int status; const char* error; } cases[] = {
      {{{"kit_id", "other"}, {"name", "DOOR"}, {"target_width_in", 0}, {"target_height_in", 10}}, 400,
       "Pattern, target width, and target height are required."},
      {{{"kit_id", "other"}, {"name", " "}, {"target_width_in", 20}, {"target_height_in", 10}}, 400,
       "Pattern, target width, and target height are required."},
      {{{"kit_id", "other"}, {"name", "DOOR"}, {"target_width_in", ""}, {"target_height_in", 10}}, 400,
       "Pattern, target width, and target height are required."},
      {{{"kit_id", "other"}, {"name", "WINDOW"}, {"target_width_in", 20}, {"target_height_in", 10}}, 404,
       "Pattern not found."},
      {{{"kit_id", "nope"}, {"name", "DOOR"}, {"target_width_in", 20}, {"target_height_in", 10}}, 404,
       "Pattern not found."},
  };
  for (const auto& c : cases) {
    HttpResult r = post("/api/patterns/calibrate", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", c.error}})) << c.body;
  }
  EXPECT_EQ(post("/api/patterns/calibrate", {{"kit_id", "other"}, {"name", "DOOR"},
                                              {"target_width_in", "wide"}, {"target_height_in", 10}})
                .status, 400);
  // None of the refusals may have created the calibration file.
  EXPECT_FALSE(fs::exists(data_ / "pattern_calibrations.json"));

  // DOOR belongs to the other kit, so here it is only a selected name without a piece. Calibrating
  // it below moves the job to that kit, where DOOR matches and BACK GLASS does not, leaving one
  // status row.
  kit({{"kit_id", "abc"}, {"selected", {"DOOR", "BACK GLASS"}}});
  // DOOR is 10 by 5, so the ratios are 20/10 = 2.0 and 10.02/5 = 2.004. They are close enough to
  // count as uniform, and the width's ratio is used for both axes, not the average of 2.002. The
  // blanks around the name are trimmed and the height is accepted as text.
  HttpResult r = post("/api/patterns/calibrate", {{"kit_id", "other"}, {"name", " DOOR "},
                                                  {"target_width_in", 20}, {"target_height_in", "10.02"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["calibration"]["scale_mode"], "uniform");
  EXPECT_EQ(j["calibration"]["scale_x"], 2.0);
  EXPECT_EQ(j["calibration"]["scale_y"], 2.0);
  EXPECT_EQ(j["pattern_status"].size(), 1u);
  EXPECT_EQ(j["pattern_status"][0]["scale_status"], "shop-calibrated");
  EXPECT_EQ(j["pattern_status"][0]["width_in"], 20.0);
  Json state = get("/api/state").json();
  EXPECT_EQ(state["kit_id"], "other");
  EXPECT_EQ(state["vehicle"], "Other Car");
  std::string stored = read_text(data_ / "pattern_calibrations.json");
  EXPECT_EQ(stored.back(), '\n');
  EXPECT_NE(stored.find("\"other::DOOR\": {"), std::string::npos);

  // Survives a restart, then the shop clears it.
  restart();
  Json st = post("/api/patterns/status", {{"kit_id", "other"}}).json();
  EXPECT_EQ(st["patterns"][0]["scale_status"], "shop-calibrated");
  // Clearing sends only the piece name, so the kit comes from the job. After the restart it has to
  // be loaded first.
  kit({{"kit_id", "other"}, {"selected", {"DOOR"}}});
  j = post("/api/patterns/clear-calibration", {{"name", "DOOR"}}).json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["pattern_status"][0]["scale_status"], "verified-source-units");
  EXPECT_EQ(j["pattern_status"][0]["scale_x"], 1.0);
  // Removing the last entry leaves an empty object in the file; the file itself stays.
  EXPECT_EQ(read_text(data_ / "pattern_calibrations.json"), "{}\n");
}

TEST_F(KitRoutesTest, VersionStampOfTheDataFolderCatalog) {
  EXPECT_EQ(get("/api/kits").json()["catalog_version"], "2024.05.01");
  Json on_disk = parse_json(read_text(data_ / "catalog.json")).value();
  on_disk["version"] = "2024.5.2";
  // There is no restart here: the stamp is read from the file again for the next request.
  write_text(data_ / "catalog.json", dump_store(on_disk));
  Json kits = get("/api/kits").json();
  EXPECT_EQ(kits["catalog_version"], "2024.5.2");
  // A missing model comes back as an empty string, and the count of 6 includes BROKEN and MISSING
  // because the list is made from the catalog without opening the drawings.
  EXPECT_EQ(kits["kits"][0], (Json{{"id", "abc"}, {"label", "2021 Test Truck"}, {"year", "2021"},
                                   {"make", "Test"}, {"model", ""}, {"piece_count", 6},
                                   {"pieces", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP",
                                               "BACK GLASS", "TALL", "BROKEN", "MISSING"}}}));
  on_disk.erase("version");
  on_disk["catalog_version"] = "2024.05.01.0";
  write_text(data_ / "catalog.json", dump_store(on_disk));
  // The reply is the stamp loaded at the start, neither the longer spelling now in the file nor
  // the 2024.5.2 of the request before, so a stamp seen once is not carried over.
  EXPECT_EQ(get("/api/kits").json()["catalog_version"], "2024.05.01");
}

TEST_F(KitRoutesTest, LoadAppliesTrustedScalesButNeverShrinks) {
  ::testing::internal::CaptureStdout();
  // The size in the name is the target for the 30 by 20 drawing. QUARTER would need 20/30 and
  // 10/20, a shrink, so it stays at scale 1 and 30 inches wide. VENT needs 45/30 and 30/20, both
  // 1.5, and is enlarged.
  Json j = kit({{"kit_id", "other"}, {"selected", {"QUARTER (20,10)", "VENT (45,30)"}}});
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(j["pattern_status"].size(), 2u);
  const Json& shrink = j["pattern_status"][0];
  EXPECT_EQ(shrink["scale_status"], "shop-calibrated");
  EXPECT_EQ(shrink["scale_x"], 1.0);
  EXPECT_EQ(shrink["width_in"], 30.0);
  EXPECT_NE(out.find("[cut-engine-lock] refusing shrink scale for QUARTER (20,10): 0.6666666666666666x0.5"),
            std::string::npos) << out;
  const Json& grow = j["pattern_status"][1];
  EXPECT_EQ(grow["scale_x"], 1.5);
  EXPECT_EQ(grow["width_in"], 45.0);
  EXPECT_EQ(grow["source_width_in"], 30.0);
  // The nest may turn the piece, so the longer placed side is compared instead of w.
  double max_x = 0.0;
  for (const auto& p : j["placed"])
    if (p["name"] == "VENT (45,30)") max_x = std::max(p["w"].get<double>(), p["h"].get<double>());
  EXPECT_DOUBLE_EQ(max_x, 45.0);
}

// Older catalog forms and a broken shop catalog.
class CatalogFormsTest : public ApiTest {
 protected:
  // One request before the restart: the server must be listening before it is stopped.
  void restart() {
    get("/api/kits");
    start();
  }
  std::vector<std::string> resources() const override { return {"static"}; }
  // The program folder gets a valid catalog in an older form, with the keys catalog_version and
  // catalog, while the data folder gets cut-off JSON. Output is captured from here because the
  // warning is printed during start-up, before a test body runs. Each test must therefore end the
  // capture first, even if it ignores the text.
  void prepare() override {
    write_text(root_ / "kits/k1/A.svg", inch_rect(10, 5));
    Json k1 = {{"id", "k1"}, {"label", "K1"}, {"pieces", {piece("A", "kits/k1/A.svg")}}};
    write_text(root_ / "catalog.json", dump_store(Json{{"catalog_version", "1.2"}, {"catalog", {k1}}}));
    write_text(data_ / "catalog.json", "{\"kits\": [");
    ::testing::internal::CaptureStdout();
  }
};

TEST_F(CatalogFormsTest, BrokenShopCatalogFallsBackToTheBuiltInOne) {
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("does not parse; using the built-in catalog beside the program"),
            std::string::npos) << out;
  Json kits = get("/api/kits").json();
  ASSERT_EQ(kits["kits"].size(), 1u);
  EXPECT_EQ(kits["kits"][0]["id"], "k1");
  EXPECT_EQ(kits["catalog_version"], "1.2");  // the broken file adds no stamp

  // The older bare-array form; then no catalog at all.
  write_text(data_ / "catalog.json", "[{\"id\": \"k2\", \"label\": \"K2\", \"pieces\": []}]");
  restart();
  kits = get("/api/kits").json();
  EXPECT_EQ(kits["kits"][0]["id"], "k2");
  // A bare array has no place for a version, so the stamp falls back to 0.
  EXPECT_EQ(kits["catalog_version"], "0");
  fs::remove(data_ / "catalog.json");
  fs::remove(root_ / "catalog.json");
  restart();
  EXPECT_EQ(get("/api/kits").json(), (Json{{"ok", true}, {"kits", Json::array()}, {"catalog_version", "0"}}));
}

TEST_F(CatalogFormsTest, FounderRegimeRefusesPiecesWithoutCertification) {
  (void)::testing::internal::GetCapturedStdout();
  // The file name carries a size twice that of the 10 by 5 drawing. The scale of 1.0 expected
  // below shows that it is not applied under this pipeline.
  write_text(root_ / "kits/k1/B (20,10).svg", inch_rect(10, 5));
  write_text(data_ / "catalog.json",
             dump_store(Json{{"version", "3"}, {"pattern_pipeline", "founder-v1"},
                             {"kits", {{{"id", "k1"}, {"label", "K1"},
                                        {"pieces", {piece("A", "kits/k1/A.svg"),
                                                    piece("B", "kits/k1/B (20,10).svg")}}}}}}));
  restart();
  Json j = post("/api/kit", {{"kit_id", "k1"}, {"selected", {"A", "B"}}}).json();
  ASSERT_EQ(j["pattern_status"].size(), 2u);
  for (const auto& row : j["pattern_status"]) {
    EXPECT_EQ(row["scale_status"], "founder-certification-invalid");
    EXPECT_EQ(row["scale_reason"], "No pattern certification metadata.");
    EXPECT_EQ(row["scale_x"], 1.0);
  }
}

TEST_F(CatalogFormsTest, KitsWithoutLabelOrPieceNamesFailTheLoad) {
  (void)::testing::internal::GetCapturedStdout();
  // One incomplete kit must not spoil the catalog: the file still loads and the kit named ok can
  // be used. The fault shows only when the incomplete kit itself is asked for.
  write_text(data_ / "catalog.json",
             dump_store(Json{{"kits", {{{"id", "nolabel"}, {"pieces", Json::array()}},
                                       {{"id", "noname"}, {"label", "X"}, {"pieces", {Json{{"svg", "a.svg"}}}}},
                                       {{"id", "ok"}, {"label", "OK"}, {"pieces", Json::array()}}}}}));
  restart();
  // A good kit is loaded first so that the last check has a job to find unchanged. An unknown id
  // would have cleared it; a kit that fails to load must not.
  post("/api/kit", {{"kit_id", "ok"}});
  for (const char* id : {"nolabel", "noname"}) {
    HttpResult r = post("/api/kit", {{"kit_id", id}});
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.json()["ok"], false) << id;
  }
  EXPECT_EQ(get("/api/state").json()["kit_id"], "ok");  // the job is left as it was
}

}  // namespace
}  // namespace vm::testing
