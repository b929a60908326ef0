// The roll routes, the job cost in the nest fields, weighing, and the roll start-up.
#include "api_harness.h"
#include "svg_fixtures.h"

#include "core/numbers.h"

#include <regex>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Runs rolls through their life over HTTP: seeding, buying, selecting, editing, weighing and
// deleting, and follows the effect on roll width, nest and job cost. The fixtures differ in the
// files they put into the data folder beforehand: none, an old inventory, a small kit, or saved
// rolls with a price book. Requests in a test share one active roll, which a purchase or selection
// changes and which later requests without an id refer to, so their order matters. Several tests
// also read rolls.json to see that the change reached the disk.
std::string inch_rect(double w, double h) { return sized_rect_svg(w, h, "in"); }

class RollsApi : public ApiTest {
 protected:
  std::vector<std::string> resources() const override { return {"static", "film_catalog.json"}; }
  // A wrong status is reported but does not stop the test, so the path and body in the message
  // tell which request failed first.
  Json ok_post(const std::string& path, const Json& body) {
    HttpResult r = post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.json();
  }
  // Gives the error as JSON rather than text, so a reply without one compares unequal instead of
  // throwing.
  Json error_of(const std::string& path, const Json& body) {
    HttpResult r = post(path, body);
    EXPECT_EQ(r.status, 400) << path << " " << r.body;
    return r.json()["error"];
  }
  // Asks the server afresh each time; an unknown id gives null.
  Json roll(const std::string& id) {
    Json rolls = get("/api/rolls").json()["rolls"];
    for (const auto& r : rolls)
      if (r["id"] == id) return r;
    return Json();
  }
  // Fields in extra replace the defaults or add to them: with only brand and kind given, the roll
  // is still 60 in by 100 ft. The new roll also becomes the active one.
  Json new_roll(Json extra = Json::object()) {
    Json body{{"brand", "Carbon Co"}, {"line", "Shade"}, {"kind", "tint"}, {"width_in", 60},
              {"length_ft", 100}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return ok_post("/api/rolls", body)["roll"];
  }
};

TEST_F(RollsApi, NewDataFolderStartsWithTheSeedRoll) {
  Json state = get("/api/state").json();
  std::vector<std::string> order;
  for (auto it = state.begin(); it != state.end(); ++it) order.push_back(it.key());
  auto at = std::find(order.begin(), order.end(), "inventory");
  // Stops here if the key is missing, since the range below starts at this position.
  ASSERT_NE(at, order.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 6),
            (std::vector<std::string>{"inventory", "rolls", "active_roll", "film_catalog",
                                      "film_technologies", "job_cost"}));
  Json seed = state["active_roll"];
  EXPECT_EQ(seed["id"], "ROLL-001");
  // The list price of the 40 in wide seed roll, twice the 346 the catalog gives for the 20x100
  // size.
  EXPECT_EQ(seed["suggested_list_price"], 692);
  EXPECT_EQ(state["rolls"], Json::array({seed}));
  EXPECT_EQ(state["inventory"]["film"], "Geoshield Apex Ultra 5%");
  EXPECT_EQ(state["job_cost"]["price_per_ft"], 8.0);
  EXPECT_TRUE(fs::exists(data_ / "rolls.json"));
  EXPECT_TRUE(fs::exists(data_ / "inventory.json"));
  // A roll bought as the seed describes gets the same list price from the catalog.
  Json bought = ok_post("/api/rolls", Json{{"brand", "Geoshield"}, {"line", "Apex Ultra"},
                                           {"vlt_pct", "5"}, {"size", "40x100"}})["roll"];
  // Neither width nor length was sent: the size text "40x100" supplies both, and the VLT given as
  // text still finds the catalog price.
  EXPECT_EQ(bought["suggested_list_price"], 692);
  EXPECT_EQ(bought["size_label"], "40\" x 100 ft");
}

// An inventory file without a rolls file: the seed roll has to take over what the shop already
// recorded.
class OldInventory : public RollsApi {
  void prepare() override {
    write_text(data_ / "inventory.json",
               R"({"roll_id": "ROLL-001", "film": "Window Tint", "width_in": 60, "remaining_ft": 37.5})");
  }
};

TEST_F(OldInventory, SeedRollTakesItsFeetAndWidth) {
  Json r = roll("ROLL-001");
  // Compared as text because 60 and 60.0 are equal as JSON numbers; the file holds the integer and
  // the reply must carry a float.
  EXPECT_EQ(dump_reply(r["width_in"]), "60.0");
  EXPECT_EQ(r["remaining_ft"], 37.5);
  EXPECT_EQ(get("/api/state").json()["roll_width"], 60.0);
  Json file = _load_json(data_ / "rolls.json", Json());
  EXPECT_EQ(file["rolls"][0]["remaining_ft"], 37.5);
}

TEST_F(RollsApi, CreateSelectUpdateDelete) {
  // Numbers may arrive as text. A price that cannot be read falls back to 8.0 per foot instead of
  // refusing the roll.
  Json custom = ok_post("/api/rolls", Json{{"brand", "custom"}, {"width_in", "54"},
                                           {"length_ft", 50}, {"price_per_ft", "abc"}});
  EXPECT_EQ(custom["roll"]["brand"], "Custom");
  EXPECT_EQ(custom["roll"]["id"], "ROLL-002");
  EXPECT_EQ(custom["roll"]["price_per_ft"], 8.0);
  EXPECT_EQ(custom["active_roll"]["id"], "ROLL-002");
  EXPECT_EQ(custom["roll_width"], 54.0);
  // Changing the active roll can change the nest, so the reply carries the nest fields along with
  // the roll.
  for (const char* k : {"used", "placed", "job_cost", "inventory", "rolls", "selected",
                        "pattern_status", "overflow_pieces"})
    EXPECT_TRUE(custom.contains(k)) << k;
  EXPECT_EQ(custom["inventory"]["roll_id"], "ROLL-002");
  new_roll();  // ROLL-003
  ok_post("/api/rolls/delete", Json{{"id", "ROLL-002"}});
  // The gap left by the deleted roll is filled before a higher number such as ROLL-004 is used.
  EXPECT_EQ(new_roll()["id"], "ROLL-002");

  EXPECT_EQ(error_of("/api/rolls/select", Json{{"id", " "}}), "id required.");
  EXPECT_EQ(error_of("/api/rolls/select", Json{{"id", "ROLL-404"}}), "Unknown roll.");
  Json sel = ok_post("/api/rolls/select", Json{{"id", "ROLL-001"}});
  EXPECT_EQ(sel["active_roll"]["id"], "ROLL-001");
  EXPECT_EQ(sel["roll_width"], 40.0);
  EXPECT_EQ(_load_json(data_ / "rolls.json", Json())["active_id"], "ROLL-001");

  // Without an id the active roll is meant. Feet are rounded to three decimals, 12.34567 to
  // 12.346, and an empty text clears the thickness to null.
  Json upd = ok_post("/api/rolls/update", Json{{"remaining_ft", "12.34567"},
                                               {"purchase_cost", "692"}, {"mil", ""},
                                               {"width_in", 36}, {"vlt_pct", 70}});
  EXPECT_EQ(upd["roll"]["id"], "ROLL-001");
  EXPECT_EQ(upd["roll"]["remaining_ft"], 12.346);
  EXPECT_EQ(upd["roll"]["purchase_cost"], 692.0);
  EXPECT_EQ(upd["roll"]["mil"], nullptr);
  EXPECT_EQ(upd["roll"]["vlt_pct"], 5);  // the VLT is not changed by an update
  EXPECT_EQ(upd["roll_width"], 36.0);
  EXPECT_EQ(upd["job_cost"]["remaining_ft"], 12.346);
  EXPECT_EQ(error_of("/api/rolls/update", Json{{"id", "ROLL-404"}}), "Unknown roll.");
  // Sizes follow the rule of a new roll: refused whole, nothing changes.
  for (const Json& bad :
       {Json{{"width_in", 0}}, Json{{"width_in", "-3"}}, Json{{"length_ft", -1}, {"notes", "x"}}}) {
    EXPECT_EQ(error_of("/api/rolls/update", bad), "Roll size needs width (in) and length (ft).")
        << bad.dump();
    Json now = get("/api/rolls").json()["active_roll"];
    EXPECT_EQ(now["width_in"], 36.0) << bad.dump();
    // The last case sends a note with its bad length; the note must not be stored either.
    EXPECT_EQ(now["notes"], upd["roll"]["notes"]) << bad.dump();
  }
  EXPECT_EQ(get("/api/state").json()["roll_width"], 36.0);

  // Deleting the active roll makes the first remaining one active.
  Json del = ok_post("/api/rolls/delete", Json{{"id", "ROLL-001"}});
  // First means list position, not number: ROLL-002 was created again after ROLL-003 and stands
  // behind it.
  EXPECT_EQ(del["active_roll"]["id"], "ROLL-003");
  EXPECT_EQ(del["roll_width"], 60.0);
  ok_post("/api/rolls/delete", Json{{"id", "ROLL-002"}});
  EXPECT_EQ(error_of("/api/rolls/delete", Json{{"id", "ROLL-003"}}),
            "Keep at least one roll in inventory.");
  EXPECT_EQ(get("/api/rolls").json()["rolls"].size(), 1u);
  EXPECT_EQ(error_of("/api/rolls", Json{{"brand", " "}, {"width_in", 40}, {"length_ft", 100}}),
            "Brand is required.");
}

TEST_F(RollsApi, Weighing) {
  // The new roll is active from here on, which is why later weighings can leave out the id.
  std::string id = new_roll()["id"];
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"id", id}, {"grams", 3000}}),
            "Enter empty-core weight (g) once \u2014 remaining feet needs core_weight_g.");
  // Without a core weight the roll cannot be weighed; that is said before a missing weight.
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"id", id}}),
            "Enter empty-core weight (g) once \u2014 remaining feet needs core_weight_g.");
  EXPECT_EQ(roll(id)["remaining_ft"], 100.0);

  // Film weight is 3756.4 - 500 = 3256.4 g. A 60 in tint of 2 mil, the thickness assumed when the
  // roll has none, weighs 32.564 g per foot, so 3256.4 / 32.564 = 100 ft.
  Json w = ok_post("/api/rolls/weigh", Json{{"id", id}, {"grams", "3756.4"}, {"core_weight_g", 500}});
  // Comparing the text pins key order, the float form of numbers and the escaped multiplication
  // sign as well as the values.
  EXPECT_EQ(dump_reply(w["weigh"]),
            "{\"remaining_ft\": 100.0, \"film_g\": 3256.4, \"grams\": 3756.4, \"core_weight_g\": "
            "500.0, \"mil\": 2.0, \"method\": \"width_mil\", \"note\": \"Estimated from 60.0\\\" "
            "\\u00d7 2 mil.\", \"grams_per_ft\": 32.564}");
  // The assumed thickness is written back to the roll.
  EXPECT_EQ(w["roll"]["mil"], 2.0);
  EXPECT_EQ(w["roll"]["last_weigh_g"], 3756.4);
  EXPECT_TRUE(std::regex_match(w["roll"]["last_weigh_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
  EXPECT_EQ(w["inventory"]["remaining_ft"], 100.0);

  // The core weight stays on the roll: the next weighing needs only the grams.
  w = ok_post("/api/rolls/weigh", Json{{"id", id}, {"grams", 1000}});
  EXPECT_EQ(w["weigh"]["film_g"], 500.0);

  // Kept to show that none of the refused weighings below changes any field of the roll.
  Json before = roll(id);
  // The full weight equals the 500 g core stored earlier, so there would be no film to calibrate
  // with; it has to be strictly greater.
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"grams", 2500}, {"full_weight_g", 500}}),
            "Full-roll weight must be greater than the empty core.");
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"grams", -1}}), "Weight must be zero or more grams.");
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"grams", "inf"}}).is_string(), true);
  EXPECT_EQ(error_of("/api/rolls/weigh", Json::object()).is_string(), true);
  EXPECT_EQ(error_of("/api/rolls/weigh", Json{{"id", "ROLL-404"}, {"grams", 1}}), "Unknown roll.");
  EXPECT_EQ(roll(id), before);

  // Calibration uses the roll's own weights: 8500 - 500 = 8000 g over 100 ft is 80 g per foot, and
  // 2500 - 500 = 2000 g of film gives 25 ft.
  w = ok_post("/api/rolls/weigh", Json{{"grams", 2500}, {"full_weight_g", "8500"}});
  EXPECT_EQ(w["weigh"]["remaining_ft"], 25.0);
  EXPECT_EQ(w["weigh"]["method"], "calibrated");
  EXPECT_EQ(w["roll"]["full_weight_g"], 8500.0);
  // Once calibrated, always calibrated; below the core is no film, not a negative length.
  w = ok_post("/api/rolls/weigh", Json{{"grams", 100}});
  EXPECT_EQ(w["weigh"]["method"], "calibrated");
  EXPECT_EQ(w["weigh"]["remaining_ft"], 0.0);
  EXPECT_EQ(_load_json(data_ / "rolls.json", Json())["rolls"].back()["remaining_ft"], 0.0);

  std::string ppf = new_roll(Json{{"brand", "Halvard"}, {"kind", "ppf"}})["id"];
  // A core weight of zero is a valid entry, unlike a missing one, which is refused above.
  w = ok_post("/api/rolls/weigh", Json{{"id", ppf}, {"grams", 1000}, {"core_weight_g", 0}});
  // Protection film without a thickness is taken as 8 mil, four times the tint value, which raises
  // the weight per foot accordingly.
  EXPECT_EQ(w["weigh"]["mil"], 8.0);
  EXPECT_EQ(w["weigh"]["grams_per_ft"], 105.716);
}

// A job nested on the kit re-nests when another roll becomes active.
class RollsWithKit : public RollsApi {
  void prepare() override {
    // Two 30 x 20 in pieces: side by side they need 60 in, which a 72 in roll has and the 40 in
    // seed roll has not, so the used length depends on the roll.
    write_text(data_ / "kits/k/A.svg", inch_rect(30, 20));
    write_text(data_ / "kits/k/B.svg", inch_rect(30, 20));
    Json catalog = {{"version", "1"},
                    {"kits", {{{"id", "k"}, {"label", "Test Car"},
                               {"pieces", {{{"name", "LEFT FRONT ROLLUP"}, {"svg", "kits/k/A.svg"}},
                                           {{"name", "RIGHT FRONT ROLLUP"}, {"svg", "kits/k/B.svg"}}}}}}}};
    write_text(data_ / "catalog.json", dump_store(catalog));
  }
};

TEST_F(RollsWithKit, SelectingARollReNestsOnItsWidth) {
  Json kit = ok_post("/api/kit", Json{{"kit_id", "k"}});
  ASSERT_EQ(kit["placed"].size(), 2u);
  double used_on_40 = kit["used"].get<double>();
  EXPECT_EQ(kit["job_cost"]["used_in"], round_half_even(used_on_40, 3));

  Json wide = ok_post("/api/rolls", Json{{"brand", "Wide"}, {"width_in", 72}, {"length_ft", 100}});
  double used_on_72 = wide["used"].get<double>();
  EXPECT_EQ(wide["roll_width"], 72.0);
  EXPECT_NE(used_on_72, used_on_40);
  // Nesting directly on 72 in is the reference: buying the roll must have given the same result.
  Json direct = ok_post("/api/nest", Json{{"roll_width", 72}});
  EXPECT_EQ(direct["used"], wide["used"]);

  Json back = ok_post("/api/rolls/select", Json{{"id", "ROLL-001"}});
  // Exact equality is intended: the same pieces on the same width must give the same nest again.
  EXPECT_EQ(back["used"].get<double>(), used_on_40);
  EXPECT_EQ(back["job_cost"]["used_ft"], round_half_even(used_on_40 / 12.0, 3));

  // Deleting the active wide roll re-nests on the remaining one.
  ok_post("/api/rolls/select", Json{{"id", "ROLL-002"}});
  // ROLL-002 was selected again just before, so this deletes the active roll and the nest has to
  // return to the 40 in one.
  Json del = ok_post("/api/rolls/delete", Json{{"id", "ROLL-002"}});
  EXPECT_EQ(del["roll_width"], 40.0);
  EXPECT_EQ(del["used"].get<double>(), used_on_40);
}

// Correcting the active roll's width lays the nest again on it: the cut sends what the job holds,
// and pieces laid on the old width would go past the film's edge.
TEST_F(RollsWithKit, ChangingTheActiveRollsWidthReNestsOnIt) {
  ok_post("/api/kit", Json{{"kit_id", "k"}});
  Json wide = ok_post("/api/rolls", Json{{"brand", "Wide"}, {"width_in", 72}, {"length_ft", 100}});
  const double used_on_72 = wide["used"].get<double>();
  // No id is sent: the wide roll became active when it was bought.
  Json narrowed = ok_post("/api/rolls/update", Json{{"width_in", 40}});
  EXPECT_EQ(narrowed["roll_width"], 40.0);
  // A nest made from scratch on 40 in, to compare both the used length and the position of the
  // pieces with.
  Json fresh = ok_post("/api/nest", Json{{"roll_width", 40}});
  EXPECT_EQ(narrowed["used"], fresh["used"]);
  EXPECT_EQ(narrowed["placed"], fresh["placed"]);
  EXPECT_NE(narrowed["used"].get<double>(), used_on_72);
  // The second coordinate of a point runs across the film, so none may exceed the new width.
  for (const Json& piece : narrowed["placed"])
    for (const Json& line : piece["segments"])
      for (const Json& pt : line) EXPECT_LE(pt[1].get<double>(), 40.0) << piece["name"];
  // A change that leaves the width alone leaves the nest alone.
  Json noted = ok_post("/api/rolls/update", Json{{"notes", "checked"}});
  EXPECT_EQ(noted["placed"], fresh["placed"]);
}

// The price book saved in the settings prices a roll that has no price of its own.
class PriceBookSettings : public RollsApi {
  // With a rolls file already in place no seed roll is needed; the active roll comes from that
  // file.
  void prepare() override {
    fs::path data = fs::path(VM_TEST_DATA) / "film";
    fs::copy_file(data / "settings_price_book.json", data_ / "settings.json");
    fs::copy_file(data / "rolls_ceramic.json", data_ / "rolls.json");
  }
};

TEST_F(PriceBookSettings, JobCostUsesTheTechnologyPrice) {
  Json state = get("/api/state").json();
  EXPECT_EQ(state["active_roll"]["id"], "ROLL-002");
  EXPECT_EQ(state["roll_width"], 60.0);
  // The technology's price from the book, not the 8.0 that the seed roll gives.
  EXPECT_EQ(state["job_cost"]["price_per_ft"], 12.5);
  EXPECT_EQ(state["job_cost"]["labor"], 60.0);
  EXPECT_EQ(state["job_cost"]["cost_per_ft"], 8.77);
  // A flat-glass job charges the price book's architectural labor.
  Json arch = ok_post("/api/arch-job", Json{{"width_in", 30}, {"height_in", 24}});
  // The active roll is unchanged; only the kind of job raises the labor from 60 to 140.
  EXPECT_EQ(arch["job_cost"]["labor"], 140.0);
  // The total is the film's selling price plus labor, rounded as money after adding.
  EXPECT_EQ(arch["job_cost"]["job_total"],
            round_money(arch["job_cost"]["sell_film"].get<double>() + 140.0));
}

}  // namespace
}  // namespace vm::testing
