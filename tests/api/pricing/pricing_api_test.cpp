// The price book's routes over HTTP: the estimate pricing sync (re-pricing that keeps the shop's
// own lines, clearing, refusals), the quick invoice, the standing discount on a cut's estimate,
// deleting a package an estimate uses, and price book saves with the job cost they feed.
#include <filesystem>

#include "api_harness.h"
#include "core/numbers.h"
#include "svg_fixtures.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a small shop on disk: one kit, four rolls and three customers with standing
// discounts. The helpers drive the server over HTTP, while stored() reads the estimate file
// itself, so a test can compare the reply with what was saved.
class PricingShop : public ApiTest {
 protected:
  void prepare() override {
    Json pieces = Json::array();
    // The piece names decide which package matches: the two front rollups give the front doors
    // package, BACK GLASS the back glass package, and HOOD matches none.
    for (const char* name : {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP", "BACK GLASS", "HOOD"}) {
      std::string file = std::string("kits/s/") + name + ".svg";
      write_text(data_ / file, sized_rect_svg(20, 10, "in"));
      pieces.push_back(Json{{"name", name}, {"svg", file}});
    }
    write_text(data_ / "catalog.json",
               dump_store(Json{
                   {"version", "1"},
                   {"kits", {{{"id", "s"}, {"label", "2020 Sample Sedan"}, {"pieces", pieces}}}}}));
    // The rolls differ just where the pricing looks: technology, tint percentage and price per
    // foot. An empty technology also leaves the kind empty, and a null percentage drops the number
    // from the line text.
    auto roll = [](const char* id, const char* tech, Json vlt, Json price) {
      return Json{{"id", id},
                  {"active", false},
                  {"brand", "Geoshield"},
                  {"line", "Apex"},
                  {"vlt_pct", vlt},
                  {"width_in", 40.0},
                  {"length_ft", 100.0},
                  {"purchase_cost", 692.0},
                  {"remaining_ft", 100.0},
                  {"price_per_ft", price},
                  {"kind", tech[0] ? "tint" : ""},
                  {"technology", tech}};
    };
    Json rolls = Json::array(
        {roll("ROLL-001", "carbon", 15, 8.0), roll("ROLL-002", "ceramic", nullptr, 8.0),
         roll("ROLL-003", "", nullptr, 8.0), roll("ROLL-004", "ceramic", nullptr, nullptr)});
    // The active roll is recorded twice, as this flag and as active_id in the file, so the two
    // must name the same roll.
    rolls[0]["active"] = true;
    write_text(data_ / "rolls.json", dump_store(Json{{"active_id", "ROLL-001"}, {"rolls", rolls}}));
    // One customer for each shape of discount: a percentage, a fixed amount larger than any job
    // here, and a small fixed amount.
    write_text(
        data_ / "customers.json",
        dump_store(Json::array(
            {Json{{"id", "acme00000001"}, {"business", "Acme Fleet"}, {"discount_percent", 15}},
             Json{{"id", "bigd00000002"}, {"business", "Big Discount"}, {"discount_amount", 5000}},
             Json{{"id", "flat00000003"}, {"business", "Flat Rate"}, {"discount_amount", 20}}})));
  }

  // Uses EXPECT because ASSERT needs a function that returns void, and this one returns the reply.
  Json select(const Json& pieces) {
    HttpResult r = post("/api/kit", Json{{"kit_id", "s"}, {"selected", pieces}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // A failed ASSERT here leaves this helper but not the test that called it.
  void use_roll(const char* id) {
    ASSERT_EQ(post("/api/rolls/select", Json{{"id", id}}).status, 200);
  }
  // The empty default body leaves every choice to the server, including the labor choice
  // remembered from an earlier sync.
  HttpResult sync(Json body = Json::object()) { return post("/api/pricing/sync-estimate", body); }

  // Puts a draft record on disk and makes it the current estimate, as the editor opens one.
  void open_draft(const Json& lines, const Json& extra = Json::object()) {
    // The id is fixed, so opening a second draft in the same test overwrites the first.
    Json rec = {{"id", "EST-20240101-000000"},
                {"status", "draft"},
                {"doc_kind", "estimate"},
                {"created", "2024-01-01T00:00:00+00:00"},
                {"line_items", lines}};
    // Extra fields are applied last and can replace the defaults above, as well as add to them.
    for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
    write_text(data_ / "estimates" / "EST-20240101-000000.json", dump_store(rec));
    ASSERT_EQ(post("/api/estimate/save", Json{{"id", "EST-20240101-000000"}}).status, 200);
  }

  static std::vector<std::pair<std::string, double>> lines_of(const Json& rec) {
    std::vector<std::pair<std::string, double>> out;
    // Keeps the order of the lines, so comparing the result also checks where each line stands.
    for (const auto& l : rec["line_items"])
      out.emplace_back(l["desc"].get<std::string>(), l["amount"].get<double>());
    return out;
  }
  // A cut's estimate for the contact given: the cutter's when a queue took the job, else
  // recorded by hand.
  Json cut_estimate(const Json& contact) {
    Json cut = post("/api/cut", Json{{"customer", contact}}).json();
    // The reply holds an estimate object when the job was queued. Otherwise the cut is recorded by
    // its cut_id in a second request, which returns the estimate.
    if (cut["estimate"].is_object()) return cut["estimate"];
    HttpResult rec = post("/api/cut/record", Json{{"cut_id", cut["cut_id"]}});
    EXPECT_EQ(rec.status, 200) << rec.body;
    return rec.json()["estimate"];
  }
  // Reads the file rather than asking the server. Text that does not parse gives a null value,
  // which then fails the caller's comparison.
  Json stored(const std::string& id) {
    return parse_json(read_text(data_ / "estimates" / (id + ".json"))).value_or(Json());
  }
};

using Lines = std::vector<std::pair<std::string, double>>;

TEST_F(PricingShop, SyncPricesTheFrontDoorsThenRepricesOnARollChangeKeepingManualLinesInOrder) {
  select({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"});
  HttpResult r = sync(Json{{"include_labor", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // The text is made of the technology, the roll's percentage and the package name. Both doors
  // together give one line of 150, not one per piece.
  EXPECT_EQ(lines_of(j["estimate"]), (Lines{{"Carbon 15% \u2014 Front Side Doors", 150.0}}));
  EXPECT_EQ(j["estimate"]["line_items"][0]["source"], "pricing");
  EXPECT_EQ(j["estimate"]["line_items"][0]["package_id"], "default-front-doors");
  EXPECT_EQ(j["estimate"]["total"], 150.0);
  EXPECT_EQ(j["estimate"]["source"], "pricing");
  EXPECT_EQ(j["package_ids"], Json::array({"default-front-doors"}));
  EXPECT_EQ(j["job_cost"]["package_charge"], 150.0);
  // Kept to show below that a later sync reprices this same estimate instead of starting another.
  const std::string id = j["estimate"]["id"];
  EXPECT_EQ(stored(id)["total"], 150.0);

  // The shop's own lines: two marked as manual, one unmarked, one left over from older pricing.
  Json rec = stored(id);
  // The two marks differ on purpose: "source" set to "manual" and "manual" set to true both
  // protect a line. The other two carry no mark and are expected to go.
  for (Json l : {Json{{"desc", "Door jamb clean"}, {"amount", 25}, {"source", "manual"}},
                 Json{{"desc", "Tint removal"}, {"amount", 40}},
                 Json{{"desc", "Carbon 35% \u2014 Back Glass"}, {"amount", 200}},
                 Json{{"desc", "Wiper blades"}, {"amount", 12.5}, {"manual", true}}})
    rec["line_items"].push_back(l);
  // The lines are put straight into the file, and saving by id then makes the edited record the
  // current estimate.
  write_text(data_ / "estimates" / (id + ".json"), dump_store(rec));
  ASSERT_EQ(post("/api/estimate/save", Json{{"id", id}}).status, 200);

  // The new roll is ceramic and has no percentage, so the line text loses its number and the price
  // goes from 150 to 200.
  use_roll("ROLL-002");
  select({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"});
  j = sync().json();
  EXPECT_EQ(j["estimate"]["id"], id);
  // The marked lines keep their order behind the new pricing line: 200 + 25 + 12.5 = 237.5. There
  // is no labor line, since the first sync turned labor off and this one does not mention it.
  EXPECT_EQ(lines_of(j["estimate"]), (Lines{{"Ceramic \u2014 Front Side Doors", 200.0},
                                            {"Door jamb clean", 25.0},
                                            {"Wiper blades", 12.5}}));
  EXPECT_EQ(j["estimate"]["total"], 237.5);
  EXPECT_EQ(j["technology"], "ceramic");
  EXPECT_EQ(stored(id)["line_items"], j["estimate"]["line_items"]);

  // The labor choice is remembered: labor on once, then the next sync keeps adding it.
  j = sync(Json{{"include_labor", true}}).json();
  // Labor is placed directly after the package line and ahead of the shop's own lines.
  EXPECT_EQ(lines_of(j["estimate"])[1], (std::pair<std::string, double>{"Install labor", 75.0}));
  j = sync().json();
  // Package, labor and two manual lines: 200 + 75 + 25 + 12.5 = 312.5. A second labor line would
  // show up here as a fifth.
  EXPECT_EQ(lines_of(j["estimate"]).size(), 4u);
  EXPECT_EQ(j["estimate"]["total"], 312.5);
  // The remembered choices live in the settings file, not in the estimate.
  Json settings = parse_json(read_text(data_ / "settings.json")).value_or(Json());
  EXPECT_EQ(settings["last_pricing_include_labor"], true);
  EXPECT_EQ(settings["last_pricing_technology"], "ceramic");
  EXPECT_EQ(settings["last_pricing_package_ids"], Json::array({"default-front-doors"}));
}

TEST_F(PricingShop, UnmarkedLinesGoWithSelectionPreferenceAndStayWithout) {
  const Json lines = Json::array({Json{{"desc", "Tint removal"}, {"amount", 40}},
                                  Json{{"desc", "Carbon 35% \u2014 Back Glass"}, {"amount", 200}}});
  select({"BACK GLASS"});
  open_draft(lines);
  // The selection preference is not sent, so its default applies, and both unmarked lines are
  // dropped, even the one that does not look like pricing.
  Json on = sync(Json{{"include_labor", false}}).json();
  EXPECT_EQ(lines_of(on["estimate"]), (Lines{{"Carbon 15% \u2014 Back Glass", 200.0}}));

  // The same two lines again, this time in a draft already marked as coming from pricing.
  open_draft(lines, Json{{"source", "pricing"}});
  // With the preference off, "Tint removal" survives as the shop's own line. The Carbon 35% line
  // still goes, because its text reads like an older pricing line, and the fresh Carbon 15% line
  // replaces it.
  Json off = sync(Json{{"include_labor", false}, {"prefer_selection_match", false}}).json();
  EXPECT_EQ(lines_of(off["estimate"]),
            (Lines{{"Carbon 15% \u2014 Back Glass", 200.0}, {"Tint removal", 40.0}}));
  EXPECT_EQ(off["estimate"]["total"], 240.0);
}

TEST_F(PricingShop, ASelectionThatMatchesNothingClearsTheDraftOrIsRefused) {
  // The hood belongs to no package, so the sync has nothing to price.
  select({"HOOD"});
  open_draft(
      Json::array({Json{{"desc", "Carbon \u2014 Front Side Doors"},
                        {"amount", 150},
                        {"source", "pricing"},
                        {"package_id", "default-front-doors"}},
                   Json{{"desc", "Door jamb clean"}, {"amount", 25}, {"source", "manual"}}}));
  HttpResult r = sync();
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // A draft is cleaned up rather than refused: the pricing line is removed, the manual line stays,
  // and the stored total falls to 25.
  EXPECT_EQ(j["cleared"], true);
  EXPECT_EQ(j["message"], "No Pricing match for current cuts \u2014 pricing lines cleared.");
  EXPECT_EQ(lines_of(j["estimate"]), (Lines{{"Door jamb clean", 25.0}}));
  EXPECT_EQ(stored("EST-20240101-000000")["total"], 25.0);

  // Once the record is open it is no longer a draft, so the same request is refused instead of
  // clearing lines.
  ASSERT_EQ(
      post("/api/invoices/status", Json{{"id", "EST-20240101-000000"}, {"status", "open"}}).status,
      200);
  r = sync();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "Select kit pieces that match a Pricing package, or pick a package in Pricing.");
}

TEST_F(PricingShop, ARollWithoutTechnologyIsRefusedInWords) {
  // This roll is in stock with an empty technology, so the sync cannot tell which price column to
  // use.
  use_roll("ROLL-003");
  select({"BACK GLASS"});
  HttpResult r = sync();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "Active roll has no film technology. Edit the roll and set Film technology.");
  // Naming the technology in the request prices it all the same.
  EXPECT_EQ(sync(Json{{"technology", "Ceramic"}}).status, 200);
}

TEST_F(PricingShop, QuickInvoiceMakesADraftWithoutTakingFilm) {
  select({"BACK GLASS"});
  // A technology is given here, so the missing package alone causes the refusal. The next request
  // is the reverse, and goes through the second route name.
  EXPECT_EQ(post("/api/pricing/invoice", Json{{"technology", "carbon"}}).json()["error"],
            "Pick a package.");
  HttpResult no_tech =
      post("/api/pricing/create-invoice", Json{{"package_id", "default-back-glass"}});
  EXPECT_EQ(no_tech.status, 400);
  EXPECT_EQ(no_tech.json()["error"], "Pick a film technology.");

  // An unknown package is not an error: the draft gets a line without a package name and with an
  // amount of 0.
  HttpResult r = post("/api/pricing/invoice",
                      Json{{"package_id", "no-such-package"}, {"technology", "carbon"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(lines_of(j["estimate"]), (Lines{{"Carbon 15%", 0.0}}));
  EXPECT_EQ(j["estimate"]["status"], "draft");
  // The reply carries the one record under two keys, "estimate" and "invoice".
  EXPECT_EQ(j["invoice"]["id"], j["estimate"]["id"]);

  // "tech" is accepted as well as "technology". The technology comes from the request, while the
  // 15% matches the active carbon roll. The total is 275 + 75 = 350.
  j = post("/api/pricing/invoice", Json{{"package_id", "default-front-windshield"},
                                        {"tech", "Ceramic"},
                                        {"include_labor", true}})
          .json();
  EXPECT_EQ(lines_of(j["estimate"]),
            (Lines{{"Ceramic 15% \u2014 Front Windshield", 275.0}, {"Install labor", 75.0}}));
  EXPECT_EQ(j["estimate"]["total"], 350.0);
  EXPECT_EQ(j["quote"]["total_charge"], 350.0);
  EXPECT_EQ(stored(j["estimate"]["id"])["total"], 350.0);
  // Two invoices were made by now, and the active roll still has its full 100 ft.
  EXPECT_EQ(get("/api/rolls").json()["active_roll"]["remaining_ft"], 100.0);
}

TEST_F(PricingShop, ACutsEstimateCarriesTheStandingDiscount) {
  select({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"});
  struct Case {
    const char* business;
    const char* desc;
  };
  // The wording depends on the kind of discount, a percentage or a dollar amount. The text shows
  // the amount as agreed, even where less is taken off.
  for (const Case& c : {Case{"Acme Fleet", "Customer discount (15%) \u2014 Acme Fleet"},
                        Case{"Flat Rate", "Customer discount ($20) \u2014 Flat Rate"},
                        Case{"Big Discount", "Customer discount ($5000) \u2014 Big Discount"}}) {
    Json est = cut_estimate(Json{{"business", c.business}});
    const Json& items = est["line_items"];
    // Two charge lines and then the discount, which has to come last for the index checks below.
    ASSERT_EQ(items.size(), 3u) << est.dump();
    // Taken from the lines themselves, so the check holds whatever the film and labor prices are.
    double base = items[0]["amount"].get<double>() + items[1]["amount"].get<double>();
    EXPECT_EQ(items[2]["desc"], c.desc);
    EXPECT_EQ(items[2]["source"], "pricing-discount");
    // The 5000 discount is larger than the job, so it is cut to the sum of the lines and the total
    // ends at 0, not below.
    double off = std::string(c.business) == "Acme Fleet"  ? round_money(base * 0.15)
                 : std::string(c.business) == "Flat Rate" ? 20.0
                                                          : base;  // larger than the lines: capped
    // The discount is stored as a negative line, so simply adding up the lines gives the total.
    EXPECT_EQ(items[2]["amount"], round_money(-off)) << c.business;
    EXPECT_EQ(est["total"], round_money(base - off)) << c.business;
    // The discount is an ordinary line and is already inside the subtotal, so the two figures
    // agree.
    EXPECT_EQ(est["subtotal"], est["total"]);
  }
  // This business is not among the stored customers, so no discount line is added.
  Json plain = cut_estimate(Json{{"business", "Walk-in"}});
  EXPECT_EQ(plain["line_items"].size(), 2u);
}

TEST_F(PricingShop, DeletingAPackageAnEstimateUsesLeavesTheEstimateAndTheBuiltInComesBack) {
  select({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"});
  Json est = sync(Json{{"include_labor", false}}).json()["estimate"];
  const std::string id = est["id"];
  // The whole file text is kept, so the check after the delete notices any change to the estimate.
  const std::string before = read_text(data_ / "estimates" / (id + ".json"));

  HttpResult del = post("/api/projects/package-delete", Json{{"id", "default-front-doors"}});
  ASSERT_EQ(del.status, 200);
  const Json left = del.json()["packages"];
  for (const auto& p : left) EXPECT_NE(p["id"], "default-front-doors");
  // The estimate carries its own copy of the line text and price, so deleting the package does not
  // reach into it.
  EXPECT_EQ(read_text(data_ / "estimates" / (id + ".json")), before);

  // The next pricing puts the built-in package back with its prices.
  Json again = sync().json();
  // The same line at the same 150 shows that the package returned with its price, not as an empty
  // entry. Labor stays off, as chosen in the first sync.
  EXPECT_EQ(lines_of(again["estimate"]), (Lines{{"Carbon 15% \u2014 Front Side Doors", 150.0}}));
  bool back = false;
  const Json now = get("/api/pricing").json()["packages"];
  for (const auto& p : now) back = back || p["id"] == "default-front-doors";
  EXPECT_TRUE(back);
}

TEST_F(PricingShop, PriceBookSaveFeedsTheJobCostAndARefusalWritesNothing) {
  use_roll("ROLL-004");  // no price of its own: the price book's ceramic price applies
  select({"BACK GLASS"});
  HttpResult r = post("/api/pricing/save",
                      Json{{"price_book", {{"film_per_ft", {{"ceramic", 12}}}, {"labor", 95}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["price_book"]["film_per_ft"]["ceramic"], 12.0);
  EXPECT_EQ(j["settings"]["labor"], 95.0);
  // The roll has a null price, so the 12 just saved is used. The other rolls carry a price of 8
  // themselves and could not show this.
  EXPECT_EQ(j["job_cost"]["price_per_ft"], 12.0);
  EXPECT_EQ(j["job_cost"]["labor"], 95.0);

  const std::string settings = read_text(data_ / "settings.json");
  const std::string packages = read_text(data_ / "packages.json");
  // The labor of 80 is valid by itself; only the package price is wrong. Both are sent together to
  // show that one bad value holds back the whole save.
  HttpResult bad =
      post("/api/pricing/save",
           Json{{"price_book",
                 {{"labor", 80},
                  {"packages",
                   {{{"id", "default-front-windshield"}, {"prices", {{"ceramic", -275}}}}}}}}});
  EXPECT_EQ(bad.status, 400);
  // The request gave the package id, but the message uses the display name and quotes the refused
  // value.
  EXPECT_EQ(bad.json()["error"],
            "The ceramic price of Front Windshield must be a number of 0 or more, such as 150 "
            "(\u201c-275\u201d is not).");
  EXPECT_EQ(read_text(data_ / "settings.json"), settings);
  EXPECT_EQ(read_text(data_ / "packages.json"), packages);
  // Asks the server as well as the files, so a value changed in memory but not written would be
  // noticed. Labor is still the 95 of the first save.
  EXPECT_EQ(get("/api/pricing").json()["price_book"]["labor"], 95.0);

  Json state = get("/api/state").json();
  EXPECT_TRUE(state.contains("price_book"));
  EXPECT_EQ(state["price_book"]["film_per_ft"]["ceramic"], 12.0);
  EXPECT_TRUE(state["packages"].is_array());
}

// The price book can also arrive inside a general settings save. The refusal must then cover the
// other settings sent with it.
TEST_F(PricingShop, TheSettingsSaveChecksAndStoresThePriceBookTheSameWay) {
  const std::string settings = read_text(data_ / "settings.json");
  const std::string packages = read_text(data_ / "packages.json");
  // The price is sent as text this time and is refused like a number. The shop name beside it is
  // valid and must not be stored either.
  HttpResult bad =
      post("/api/settings",
           Json{{"shop_name", "Tint Co"}, {"price_book", {{"film_per_ft", {{"ceramic", "-2"}}}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"],
            "The price per foot of ceramic must be a number of 0 or more, such as 8 "
            "(\u201c-2\u201d is not).");
  EXPECT_EQ(read_text(data_ / "settings.json"), settings);
  EXPECT_EQ(read_text(data_ / "packages.json"), packages);

  HttpResult ok = post(
      "/api/settings",
      Json{{"price_book",
            {{"labor", 88.125},
             {"packages", {{{"id", "default-front-doors"}, {"prices", {{"carbon", 160}}}}}}}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  Json book = get("/api/pricing").json();
  // 88.125 lies exactly halfway between two cents and is rounded to the even one, 88.12. Rounding
  // halves up would give 88.13.
  EXPECT_EQ(book["price_book"]["labor"], 88.12);
  // Read by position: the front doors package is expected to come first in the list.
  EXPECT_EQ(book["packages"][0]["prices"]["carbon"], 160.0);
  // This local hides the fixture's stored() for the rest of the test.
  Json stored = parse_json(read_text(data_ / "settings.json")).value_or(Json());
  EXPECT_EQ(stored["labor"], 88.12);
  // The labor price is kept in two places in the settings file, and both must hold the same
  // rounded value.
  EXPECT_EQ(stored["price_book"]["labor"], 88.12);
}

}  // namespace
}  // namespace vm::testing
