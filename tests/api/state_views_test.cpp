// /api/state keeps what its locked views wrote while the state stands: a change made by a route,
// by the start-up or by hand in a data file must show in the replies after it.
#include "api_harness.h"

#include <chrono>
#include <functional>
#include <thread>

namespace vm::testing {
namespace {

using namespace std::chrono_literals;

class StateViews : public ApiTest {
 protected:
  std::vector<std::string> resources() const override {
    return {"static", "catalog.json", "kits", "pattern_calibrations.json"};
  }
  void prepare() override {
    write_text(data_ / "estimates" / "EST-20250101-090000.json",
               dump_store(Json{{"id", "EST-20250101-090000"},
                               {"status", "open"},
                               {"doc_kind", "invoice"},
                               {"created", "2025-01-01T09:00:00+00:00"},
                               {"customer", "Ana Diaz"},
                               {"line_items", {{{"desc", "Install labor"}, {"amount", 75.0}}}},
                               {"total", 75.0}}));
  }
  Json state() { return get("/api/state").json(); }
};

// The value at `keys` under `s`; null where a step is missing. "-1" is an array's last element.
Json at(const Json& s, std::initializer_list<const char*> keys) {
  const Json* v = &s;
  for (const char* k : keys) {
    if (std::string(k) == "-1")
      v = v->is_array() && !v->empty() ? &v->back() : &member(Json(), "");
    else
      v = &member(*v, k);
  }
  return *v;
}

TEST_F(StateViews, EachModulesChangeShowsInTheNextState) {
  struct Case {
    const char* name;
    const char* path;
    Json body;
    std::function<Json(const Json&)> seen;
    Json expected;
  };
  auto size_of = [](const char* key) {
    return [key](const Json& s) { return Json(at(s, {key}).size()); };
  };
  const std::vector<Case> cases = {
      {"settings", "/api/settings", {{"shop_name", "Kept Views Tint"}},
       [](const Json& s) { return at(s, {"settings", "shop_name"}); }, "Kept Views Tint"},
      {"whats_new", "/api/whats-new/seen", {{"version", "0.0.1"}},
       [](const Json& s) { return at(s, {"whats_new", "seen_version"}); }, "0.0.1"},
      {"kits", "/api/kit", {{"kit_id", "sample-sedan-2020"}},
       [](const Json& s) { return at(s, {"kit_id"}); }, "sample-sedan-2020"},
      {"nest", "/api/nest", {{"roll_width", 30}},
       [](const Json& s) { return at(s, {"roll_width"}); }, 30.0},
      {"rolls", "/api/rolls/update", {{"remaining_ft", "12.5"}},
       [](const Json& s) { return at(s, {"active_roll", "remaining_ft"}); }, 12.5},
      {"film technologies", "/api/technologies/save", {{"name", "Nano Ceramic"}},
       [](const Json& s) { return at(s, {"film_technologies", "-1", "name"}); }, "Nano Ceramic"},
      {"customers", "/api/crm/save", {{"first", "Cy"}, {"email", "cy@x.com"}},
       size_of("customers"), 1},
      {"job customer", "/api/customer", {{"first", "Bea"}, {"last", "Kept"}},
       [](const Json& s) { return at(s, {"customer", "last"}); }, "Kept"},
      {"last estimate", "/api/estimate/save", {{"id", "EST-20250101-090000"}, {"notes", "kept"}},
       [](const Json& s) { return at(s, {"last_estimate", "notes"}); }, "kept"},
      {"price book", "/api/pricing/save", {{"price_book", {{"labor", 95}}}},
       [](const Json& s) { return at(s, {"price_book", "labor"}); }, 95.0},
      {"arch job", "/api/arch-job", {{"width_in", 30}, {"height_in", 24}},
       [](const Json& s) { return at(s, {"arch_job", "width_in"}); }, 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked twice before, so that the reply comes from what was kept.
    (void)state();
    Json before = state();
    ASSERT_NE(c.seen(before), c.expected) << "the case must change something";
    HttpResult r = post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(c.seen(state()), c.expected);
  }
}

TEST_F(StateViews, TheStartUpAndAHandEditedFileShow) {
  // Read again at start-up.
  stop();
  Json settings = parse_json(read_text(data_ / "settings.json")).value_or(Json::object());
  settings["shop_name"] = "Restarted Tint";
  write_text(data_ / "settings.json", dump_store(settings));
  start();
  EXPECT_EQ(state()["settings"]["shop_name"], "Restarted Tint");

  // A data file edited by hand while the program runs shows within a moment, with no route
  // touching the state.
  (void)state();
  write_text(data_ / "catalog.json", dump_store(Json{{"version", "2099.01.01"}}));
  Json version;
  for (int i = 0; i < 100 && version != "2099.01.01"; ++i) {
    version = state()["catalog_version"];
    if (version != "2099.01.01") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(version, "2099.01.01");
}

}  // namespace
}  // namespace vm::testing
