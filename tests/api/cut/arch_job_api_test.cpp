// POST /api/arch-job: panes of flat glass nested as rectangles, and their way into a cut.
#include "cut_fixture.h"

namespace vm::testing {
namespace {

// Runs against a shop where no queue answers, so an architectural job can be nested and cut but
// its program is not sent. The 40 in roll and the kit come from the fixture's prepare.
class ArchJob : public NoQueueCutShop {
 protected:
  // The body is printed when the status differs, and a refusal goes through the same helper by
  // passing 400.
  Json arch(const Json& body, int status = 200) {
    HttpResult r = post("/api/arch-job", body);
    EXPECT_EQ(r.status, status) << r.body;
    return r.json();
  }
};

TEST_F(ArchJob, ThreePanesTurnAcrossAFortyInchRoll) {
  Json j = arch(Json{{"width_in", 36}, {"height_in", 48}, {"qty", 3}});
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["job_mode"], "architectural");
  EXPECT_EQ(j["vehicle"], "Residential 36\u00d748 in");
  EXPECT_EQ(j["arch_job"], (Json{{"kind", "residential"}, {"width_in", 36.0}, {"height_in", 48.0},
                                 {"qty", 3}, {"label", "Residential 36\u00d748 in"}}));
  // A 48 in side cannot lie across a 40 in roll, so the 36 in side does and the panes run
  // lengthwise: 3 × 48 = 144 in, plus 2 in of clearance.
  EXPECT_EQ(j["used"], 146.0);
  ASSERT_EQ(j["placed"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(j["placed"][i]["name"],
              "Residential pane " + std::to_string(i + 1) + " (36\u00d748 in)");
    EXPECT_EQ(j["placed"][i]["rotation"], 90);
  }
  // Keys: the job's four first, then the nest fields.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compares five keys, so nest fields after "used" can change without breaking this test.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"ok", "job_mode", "arch_job", "vehicle", "used"}));
}

TEST_F(ArchJob, CountKindAndSizeReadings) {
  // The count is held to 1 through 20: 25 gives 20, while 0 and -4 give 1. Fractions drop (2.7
  // gives 2), numeric text is read, and other text or null counts as 1.
  struct Case { Json qty; int panes; } cases[] = {
      {25, 20}, {0, 1}, {"", 1}, {2.7, 2}, {"two", 1}, {nullptr, 1}, {"3", 3}, {-4, 1}};
  for (const auto& c : cases) {
    Json j = arch(Json{{"width_in", 10}, {"height_in", 10}, {"qty", c.qty}});
    EXPECT_EQ(j["placed"].size(), size_t(c.panes)) << c.qty.dump();
    EXPECT_EQ(j["arch_job"]["qty"], c.panes) << c.qty.dump();
  }
  // An unknown kind falls back to residential instead of being refused.
  Json garage = arch(Json{{"width_in", 10}, {"height_in", 10}, {"kind", "Garage"}});
  EXPECT_EQ(garage["arch_job"]["kind"], "residential");
  // Kind is matched after trimming and ignoring case. The trimmed label replaces the vehicle text,
  // but pane names still come from kind and size.
  Json office = arch(Json{{"width_in", 10}, {"height_in", 12.5}, {"kind", " COMMERCIAL "},
                          {"label", "  Lobby  "}});
  EXPECT_EQ(office["vehicle"], "Lobby");
  EXPECT_EQ(office["placed"][0]["name"], "Commercial pane 1 (10\u00d712.5 in)");
  // Unreadable width and missing height take the defaults, 36 and 48.
  Json defaults = arch(Json{{"width_in", "wide"}});
  EXPECT_EQ(defaults["arch_job"]["width_in"], 36.0);
  EXPECT_EQ(defaults["arch_job"]["height_in"], 48.0);
}

TEST_F(ArchJob, TinyWidthIsKeptInTheNameAndCutAsAQuarterInch) {
  Json j = arch(Json{{"width_in", 0.1}, {"height_in", 30}});
  EXPECT_EQ(j["vehicle"], "Residential 0.1\u00d730 in");
  EXPECT_EQ(j["arch_job"]["width_in"], 0.1);
  const Json& p = j["placed"][0];
  // The nest may turn the pane, so the shorter and longer sides are compared rather than w and h.
  double w = p["w"].get<double>(), h = p["h"].get<double>();
  EXPECT_DOUBLE_EQ(std::min(w, h), 0.25);
  EXPECT_DOUBLE_EQ(std::max(w, h), 30.0);
}

TEST_F(ArchJob, NegativeWidthIsRefusedAndThePreviousJobStays) {
  arch(Json{{"width_in", 20}, {"height_in", 30}, {"qty", 2}});
  Json j = arch(Json{{"width_in", -5}, {"height_in", 30}}, 400);
  EXPECT_EQ(j, (Json{{"ok", false}, {"error", "Width and height must be greater than zero (inches)."}}));
  // Read back from the server, because the refusal's own reply carries no job.
  Json s = get("/api/state").json();
  EXPECT_EQ(s["vehicle"], "Residential 20\u00d730 in");
  EXPECT_EQ(s["pieces"].size(), 2u);
}

TEST_F(ArchJob, CutCarriesTheJobIntoTheInvoiceAndAKitLoadEndsIt) {
  arch(Json{{"width_in", 36}, {"height_in", 48}, {"qty", 3}, {"kind", "architectural"}});
  // No cutter here: the shop records the unsent cut as cut by hand.
  Json cut = post("/api/cut", Json::object()).json();
  EXPECT_EQ(cut["recorded"], false);
  // The cut_id from the unsent cut is what lets the record route find the job.
  Json e = post("/api/cut/record", Json{{"cut_id", cut["cut_id"]}}).json()["estimate"];
  EXPECT_EQ(e["job_mode"], "architectural");
  EXPECT_EQ(e["arch_job"]["qty"], 3);
  EXPECT_EQ(e["vehicle"], "Architectural 36\u00d748 in");
  EXPECT_EQ(e["used_in"], 146.0);
  Json k = load_kit(Json::array({"BACK GLASS"}));
  EXPECT_EQ(k["job_mode"], "vehicle");
  EXPECT_EQ(get("/api/state").json()["job_mode"], "vehicle");
}

}  // namespace
}  // namespace vm::testing
