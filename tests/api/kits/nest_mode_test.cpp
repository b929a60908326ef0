// The job's nest mode (standard or tight) over HTTP on the sample kits, the shop's default nest
// in settings.json, and hand moves of the nest with their refusals.
#include <algorithm>
#include <cmath>

#include "api_harness.h"
#include "core/numbers.h"

namespace vm::testing {
namespace {

class NestModeTest : public ApiTest {
 protected:
  std::vector<std::string> resources() const override {
    return {"static", "catalog.json", "kits", "pattern_calibrations.json"};
  }
  Json ok_post(const std::string& path, const Json& body) {
    HttpResult r = post(path, body);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.json();
  }
  Json sedan(const Json& extra = Json::object()) {
    Json kits = get("/api/kits").json()["kits"];
    Json body = {{"kit_id", "sample-sedan-2020"}};
    for (const auto& k : kits)
      if (k["id"] == "sample-sedan-2020") body["selected"] = k["pieces"];
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return ok_post("/api/kit", body);
  }
  Json settings_file() { return parse_json(read_text(data_ / "settings.json")).value_or(Json()); }
};

struct Box {
  double x1 = 1e300, y1 = 1e300, x2 = -1e300, y2 = -1e300;
};
Box box_of(const Json& piece) {
  Box b;
  for (const auto& line : piece["segments"])
    for (const auto& pt : line) {
      b.x1 = std::min(b.x1, pt[0].get<double>());
      b.y1 = std::min(b.y1, pt[1].get<double>());
      b.x2 = std::max(b.x2, pt[0].get<double>());
      b.y2 = std::max(b.y2, pt[1].get<double>());
    }
  return b;
}

TEST_F(NestModeTest, TightIsKeptForTheJobBecomesTheShopDefaultAndSurvivesARestart) {
  Json standard = sedan();
  EXPECT_EQ(standard["nest_mode"], "standard");
  EXPECT_EQ(standard["standard_used"], standard["used"]);
  EXPECT_FALSE(standard["job_cost"].contains("saved_ft"));
  EXPECT_FALSE(settings_file().contains("nest_mode"));

  Json tight = sedan({{"nest_mode", "tight"}});
  EXPECT_EQ(tight["nest_mode"], "tight");
  EXPECT_EQ(tight["standard_used"], standard["used"]);
  const double used = tight["used"].get<double>();
  const double std_used = tight["standard_used"].get<double>();
  EXPECT_LT(used, std_used * 0.85);
  const Json& jc = tight["job_cost"];
  EXPECT_EQ(jc["used_in"], round_half_even(used, 3));
  EXPECT_EQ(jc["standard_used_ft"], round_half_even(std_used / 12.0, 3));
  EXPECT_EQ(jc["saved_ft"], round_half_even((std_used - used) / 12.0, 3));
  EXPECT_EQ(jc["saved_film"],
            round_money((std_used - used) / 12.0 * jc["price_per_ft"].get<double>()));
  EXPECT_EQ(settings_file()["nest_mode"], "tight");
  EXPECT_EQ(tight["sill_kept"].size(), tight["placed"].size());

  // A re-nest without a mode keeps the job's; the next start nests tight too.
  Json again = ok_post("/api/nest", {{"roll_width", 40}});
  EXPECT_EQ(again["nest_mode"], "tight");
  EXPECT_EQ(again["used"], tight["used"]);
  start();
  EXPECT_EQ(get("/api/state").json()["nest_mode"], "tight");
  EXPECT_EQ(sedan()["used"], tight["used"]);

  // Any other value is the standard nest, exactly as before.
  for (const Json& v : {Json("Tight "), Json(7), Json(nullptr), Json("standard")}) {
    Json back = ok_post("/api/nest", {{"nest_mode", v}});
    EXPECT_EQ(back["nest_mode"], "standard") << v;
    EXPECT_EQ(back["placed"], standard["placed"]) << v;
    EXPECT_EQ(back["used"], standard["used"]);
    EXPECT_EQ(back["job_cost"], standard["job_cost"]);
  }
  EXPECT_EQ(settings_file()["nest_mode"], "standard");
}

TEST_F(NestModeTest, TheSettingsSaveTakesTheDefaultNest) {
  for (const auto& [sent, kept] : std::vector<std::pair<Json, std::string>>{
           {"tight", "tight"}, {"TIGHT", "standard"}, {"", "standard"}, {"tight", "tight"}}) {
    HttpResult r = post("/api/settings", {{"nest_mode", sent}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(settings_file()["nest_mode"], kept) << sent;
  }
  start();
  EXPECT_EQ(sedan()["nest_mode"], "tight");
}

TEST_F(NestModeTest, RollsAndFlatGlassLayTheSameTightNestAsTheNestRoute) {
  // These routes lay the tight nest without the state lock; it must be the nest /api/nest lays
  // for the same pieces and width.
  auto expect_same_nest = [&](const Json& reply, const Json& nest, const std::string& what) {
    EXPECT_EQ(reply["nest_mode"], "tight") << what;
    EXPECT_EQ(reply["used"], nest["used"]) << what;
    EXPECT_EQ(reply["standard_used"], nest["standard_used"]) << what;
    EXPECT_EQ(reply["placed"], nest["placed"]) << what;
    EXPECT_EQ(reply["job_cost"], nest["job_cost"]) << what;
  };
  const Json on40 = sedan({{"nest_mode", "tight"}});
  Json wide = ok_post("/api/rolls", {{"brand", "Wide"}, {"width_in", 60}, {"length_ft", 100}});
  EXPECT_EQ(wide["roll_width"], 60.0);
  EXPECT_LT(wide["used"].get<double>(), wide["standard_used"].get<double>());
  expect_same_nest(wide, ok_post("/api/nest", {{"roll_width", 60}}), "new 60-in roll");
  expect_same_nest(ok_post("/api/rolls/select", {{"id", "ROLL-001"}}), on40, "back to 40 in");
  ok_post("/api/rolls/select", {{"id", wide["roll"]["id"]}});
  expect_same_nest(ok_post("/api/rolls/delete", {{"id", wide["roll"]["id"]}}), on40,
                   "the active roll deleted");

  Json panes = ok_post("/api/arch-job", {{"width_in", 30}, {"height_in", 17}, {"qty", 7}});
  EXPECT_EQ(panes["job_mode"], "architectural");
  EXPECT_EQ(panes["placed"].size(), 7u);
  expect_same_nest(panes, ok_post("/api/nest", Json::object()), "flat glass");
}

TEST_F(NestModeTest, HandMovesFitOrAreRefusedInWords) {
  Json nest = sedan({{"nest_mode", "tight"}});
  const Json placed = nest["placed"];
  ASSERT_GE(placed.size(), 3u);
  const double used = nest["used"].get<double>();
  // The first piece whose sill stays on a factory edge, and the first that may turn.
  std::size_t kept = placed.size(), free = placed.size();
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (nest["sill_kept"][i] == true && kept == placed.size()) kept = i;
    if (nest["sill_kept"][i] == false && free == placed.size()) free = i;
  }
  ASSERT_LT(kept, placed.size());
  const Box kb = box_of(placed[kept]);
  auto refused = [&](const Json& body, const std::string& words) {
    HttpResult r = post("/api/nest/adjust", body);
    EXPECT_EQ(r.status, 400) << body << r.body;
    EXPECT_NE(r.json()["error"].get<std::string>().find(words), std::string::npos) << r.body;
    EXPECT_EQ(r.json()["code"], "move_refused");
  };
  const Json name = placed[kept]["name"];
  // Onto another piece, across while the sill is kept, before the margin, a turn of a kept sill.
  // A piece beside it across the roll: the same start along the roll lays one over the other.
  std::size_t near = placed.size();
  for (std::size_t i = 0; i < placed.size() && near == placed.size(); ++i) {
    const Box b = box_of(placed[i]);
    if (i != kept && std::min(b.y2, kb.y2) - std::max(b.y1, kb.y1) > 2.0) near = i;
  }
  ASSERT_LT(near, placed.size());
  refused({{"index", kept}, {"name", name}, {"x", box_of(placed[near]).x1}, {"action", "slide"}},
          "would overlap " + placed[near]["name"].get<std::string>() + "; it was not moved.");
  refused({{"index", kept}, {"x", kb.x1}, {"y", kb.y1 + 3}}, "keeps its sill on factory edge");
  refused({{"index", kept}, {"x", 0.2}}, "would start before the 0.5 in margin");
  refused({{"index", kept}, {"action", "turn"}}, "cannot be turned");
  refused({{"index", 99}, {"x", 1}}, "not in the nest");
  refused({{"index", kept}, {"name", "SOMETHING ELSE"}, {"x", 1}}, "nest changed");
  EXPECT_EQ(get("/api/state").json()["placed"], placed);  // nothing moved

  // Beyond the end of the nest: the used length and the cost follow.
  const double to = used + 5.0;
  Json moved = ok_post("/api/nest/adjust", {{"index", kept}, {"name", name}, {"x", to}});
  EXPECT_EQ(moved["nest_adjusted"], true);
  const Box mb = box_of(moved["placed"][kept]);
  EXPECT_NEAR(mb.x1, to, 1e-9);
  EXPECT_NEAR(mb.y1, kb.y1, 1e-9);
  EXPECT_NEAR(moved["used"].get<double>(), to + (kb.x2 - kb.x1) + 0.5, 1e-9);
  EXPECT_EQ(moved["job_cost"]["used_in"], round_half_even(moved["used"].get<double>(), 3));
  EXPECT_EQ(moved["standard_used"], nest["standard_used"]);

  // To the other factory edge there, turned over.
  Json flipped = ok_post("/api/nest/adjust", {{"index", kept}, {"action", "other_edge"}});
  const Json& fp = flipped["placed"][kept];
  const std::string was = placed[kept]["sill"].get<std::string>();
  EXPECT_EQ(fp["sill"], was == "factory-A" ? "factory-B" : "factory-A");
  EXPECT_EQ(fp["rotation"], (placed[kept]["rotation"].get<int>() + 180) % 360);
  const Box fb = box_of(fp);
  if (fp["sill"] == "factory-B")
    EXPECT_NEAR(fb.y2, 39.5, 1e-9);
  else
    EXPECT_NEAR(fb.y1, 0.5, 1e-9);

  // A piece without a kept sill turns a quarter turn out in the open.
  ASSERT_LT(free, placed.size());
  {
    const Box b = box_of(flipped["placed"][free]);
    Json out =
        ok_post("/api/nest/adjust", {{"index", free}, {"x", flipped["used"].get<double>() + 5.0}});
    Json turned = ok_post("/api/nest/adjust", {{"index", free}, {"action", "turn"}});
    EXPECT_EQ(turned["placed"][free]["rotation"],
              (out["placed"][free]["rotation"].get<int>() + 90) % 360);
    EXPECT_NEAR(turned["placed"][free]["w"].get<double>(), b.y2 - b.y1, 1e-6);
  }

  // A new nest drops the adjustment.
  Json fresh = ok_post("/api/nest", Json::object());
  EXPECT_EQ(fresh["nest_adjusted"], false);
  EXPECT_EQ(fresh["placed"], placed);
}

}  // namespace
}  // namespace vm::testing
