/*
 * Checks the cost and price breakdown that job_cost works out from the active roll, the current
 * job's used inches and the shop settings. The fixture seeds one roll, a test adjusts that shared
 * state through lock_, and job_cost then reads it with no other arguments. One test pins the whole
 * reply as text, so key order and number formatting count there. The other runs a table of small
 * changes and compares one key for each.
 */
#include "film/job_cost.h"

#include "app_shell/settings_store.h"
#include "core/json.h"
#include "film/rolls.h"
#include "film_fixture.h"
#include "kits/job_state.h"

namespace vm::testing {
namespace {

class JobCost : public FilmFixture {
 protected:
  // One active roll bought for 692.00, 100 ft long, 40 ft left, sold at 8.0 per foot.
  Json& roll() {
    rolls_state(lock_).rolls = Json::array({Json{{"id", "ROLL-001"},
                                                 {"active", true},
                                                 {"length_ft", 100.0},
                                                 {"purchase_cost", 692.0},
                                                 {"remaining_ft", 40.0},
                                                 {"price_per_ft", 8.0},
                                                 {"technology", "carbon"}}});
    rolls_state(lock_).active_id = "ROLL-001";
    // The reference points into the shared list, so edits through it reach job_cost without being
    // stored again. Replacing the rolls array leaves it dangling.
    return rolls_state(lock_).rolls[0];
  }
};

TEST_F(JobCost, ThirtyInchNestOnA692Roll) {
  roll();
  current_job(lock_).used_in = 30.0;
  // 30 in is 2.5 ft, and 692 / 100 ft is 6.92 per foot, so film costs 17.3. Selling 2.5 ft at 8.0
  // gives 20.0, plus 75.0 labor is 95.0, less film is 77.7.
  EXPECT_EQ(dump_reply(job_cost(lock_)),
            "{\"used_in\": 30.0, \"used_ft\": 2.5, \"cost_per_ft\": 6.92, \"film_cost\": 17.3, "
            "\"cost\": 17.3, \"labor\": 75.0, \"price_per_ft\": 8.0, \"sell_film\": 20.0, "
            "\"job_total\": 95.0, \"profit\": 77.7, \"margin\": 77.7, \"remaining_ft\": 40.0, "
            "\"remaining_after_ft\": 37.5, \"profit_hint\": \"Profit = price \\u2212 cost. Cost "
            "is film. Labor is a suggested charge, not a cost.\"}");
}

TEST_F(JobCost, Cases) {
  struct Case {
    const char* name;
    std::function<void(Json& roll, const StateLock& lock)> setup;
    const char* key;
    Json expected;
  };
  // Each setup runs after roll() and states only what differs from it. In the long nest case 600
  // in is 50 ft, so 40 ft left becomes -10.0: the remainder is not clamped at zero.
  std::vector<Case> cases = {
      {"no purchase cost: profit is the total",
       [](Json& r, const StateLock& s) {
         r["purchase_cost"] = nullptr;
         current_job(s).used_in = 30.0;
       },
       "profit", 95.0},
      {"purchase cost as text",
       [](Json& r, const StateLock& s) {
         r["purchase_cost"] = "692";
         current_job(s).used_in = 30;
       },
       "film_cost", 17.3},
      {"architectural labor from the price book",
       [](Json&, const StateLock& s) {
         current_job(s).job_mode = "architectural";
         shop_settings(s).set("labor", 90);
         shop_settings(s).set("price_book", Json{{"architectural_labor", 120}});
       },
       "labor", 120.0},
      {"architectural without a price book falls back to the labor setting",
       [](Json&, const StateLock& s) {
         // The result is 90.0 only if the 120 price book of the case before is gone, and the
         // setting is read as a number although stored as text.
         current_job(s).job_mode = "architectural";
         shop_settings(s).set("labor", "90");
       },
       "labor", 90.0},
      {"price per foot from the price book's technology",
       [](Json& r, const StateLock& s) {
         r["price_per_ft"] = nullptr;
         // The spaces and the capital must be dropped for this to match the price book key
         // "ceramic".
         r["technology"] = " Ceramic ";
         shop_settings(s).set("price_book", Json{{"film_per_ft", Json{{"ceramic", 11.5}}}});
       },
       "price_per_ft", 11.5},
      {"price book without that technology: the inventory's price",
       [](Json& r, const StateLock& s) {
         r["price_per_ft"] = "";
         r["technology"] = "ceramic";
         shop_settings(s).set("price_book", Json{{"film_per_ft", Json{{"carbon", 11.5}}}});
         rolls_state(s).inventory["price_per_ft"] = 9.25;
       },
       "price_per_ft", 9.25},
      {"zero price: the default", [](Json& r, const StateLock&) { r["price_per_ft"] = 0; },
       "price_per_ft", 8.0},
      {"unreadable price: the default",
       [](Json& r, const StateLock&) { r["price_per_ft"] = "lots"; }, "price_per_ft", 8.0},
      {"a nest longer than the roll",
       [](Json&, const StateLock& s) { current_job(s).used_in = 600.0; }, "remaining_after_ft",
       -10.0},
      {"rounding of the cost per foot",
       [](Json& r, const StateLock&) {
         // 100 / 3 is cut to four decimals, 33.3333.
         r["purchase_cost"] = 100.0;
         r["length_ft"] = 3.0;
       },
       "cost_per_ft", 33.3333},
      {"no rolls",
       [](Json&, const StateLock& s) {
         rolls_state(s).rolls = Json::array();
         current_job(s).used_in = 30.0;
       },
       "film_cost", 0.0},
  };
  for (const auto& c : cases) {
    // Settings, inventory and job edits would otherwise carry over into the next case.
    reset_state(lock_);
    Json& r = roll();
    c.setup(r, lock_);
    Json cost = job_cost(lock_);
    EXPECT_EQ(cost[c.key], c.expected) << c.name << ": " << cost.dump();
    // The margin is an amount of money equal to the profit, not a percentage.
    EXPECT_EQ(cost["margin"], cost["profit"]) << c.name;
  }
}

}  // namespace
}  // namespace vm::testing
