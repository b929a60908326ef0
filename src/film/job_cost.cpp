/*
 * Prices a length of film on the active roll. The overload for the current job calls the general
 * one with that job's used length and mode, then adds the savings fields if the nest is tight.
 * Inches become feet first, and amounts are computed unrounded from there, apart from profit,
 * which starts from the rounded cost.
 */
#include "film/job_cost.h"

#include "app_shell/settings_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/rolls.h"
#include "kits/job_state.h"

namespace vm {
namespace {

constexpr double DEFAULT_LABOR = 75.0;

const Json& object_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() ? v : empty;
}

}  // namespace

Json job_cost(const StateLock& lock) {
  const Job& job = current_job(lock);
  Json cost = job_cost(lock, job.used_in, job.job_mode);
  if (job.nest_mode != cutter::NestMode::tight) return cost;
  // What the tight nest saves against the standard nest of the same pieces, valued at the
  // film's sell price per foot.
  const double saved_ft = (job.standard_used_in - job.used_in) / 12.0;
  const double price = _num(cost["price_per_ft"], 0.0);
  cost["nest_mode"] = "tight";
  cost["standard_used_ft"] = round_half_even(job.standard_used_in / 12.0, 3);
  cost["saved_ft"] = round_half_even(saved_ft, 3);
  cost["saved_film"] = round_money(saved_ft * price);
  return cost;
}

Json job_cost(const StateLock& lock, double used_in, const std::string& job_mode) {
  static const Json no_roll = Json::object();
  const Json* active = active_roll(lock);
  // Without an active roll the lookups run on an empty object, so film cost and remaining feet
  // come out as zero while labor still counts.
  const Json& r = active ? object_or_empty(*active) : no_roll;
  const ShopSettings& settings = shop_settings(lock);
  const Json& book = object_or_empty(settings.price_book());

  double used_ft = used_in / 12.0;

  double purchase = _num(_money(member(r, "purchase_cost")), 0.0);
  double length = _num(member(r, "length_ft"), 0.0);
  // Both values must be non-zero, which also prevents a division by zero. A roll bought for 500
  // with 100 ft costs 5 per foot.
  double cost_per_ft = (purchase != 0.0 && length != 0.0) ? purchase / length : 0.0;
  double film_cost = used_ft * cost_per_ft;

  double setting_labor = _num(settings.labor(), DEFAULT_LABOR);
  double labor = setting_labor;
  if (job_mode == "architectural") labor = _num(member(book, "architectural_labor"), setting_labor);

  // The first price found wins: the roll's own, then the price book's entry for its technology,
  // then the inventory's. The technology is trimmed and lowercased, so only lowercase keys in the
  // book can match. An explicit 0 on the roll is not empty and stops the search.
  Json price_value = member(r, "price_per_ft");
  if (price_value.is_null() || (price_value.is_string() && price_value.get<std::string>().empty())) {
    std::string tech = lower(trim(as_text(member(r, "technology"))));
    const Json& per_ft = object_or_empty(member(book, "film_per_ft"));
    if (!tech.empty() && per_ft.contains(tech))
      price_value = per_ft[tech];
    else
      price_value = member(rolls_state(lock).inventory, "price_per_ft");
  }
  double price = price_per_ft_or_default(price_value);

  double sell_film = used_ft * price;
  double job_total = sell_film + labor;
  double cost = round_money(film_cost);
  // Labor is in job_total but not in cost, so it raises the profit: 2 ft sold at 10 plus 75 labor
  // is 95, and a film cost of 10 leaves 85.
  double profit = round_money(job_total - cost);
  double remaining = _num(member(r, "remaining_ft"), 0.0);

  return Json{{"used_in", round_half_even(used_in, 3)},
              {"used_ft", round_half_even(used_ft, 3)},
              {"cost_per_ft", round_half_even(cost_per_ft, 4)},
              {"film_cost", cost},
              {"cost", cost},
              {"labor", round_money(labor)},
              {"price_per_ft", round_half_even(price, 4)},
              {"sell_film", round_money(sell_film)},
              {"job_total", round_money(job_total)},
              {"profit", profit},
              {"margin", profit},
              {"remaining_ft", round_half_even(remaining, 3)},
              {"remaining_after_ft", round_half_even(remaining - used_ft, 3)},
              {"profit_hint",
               "Profit = price \u2212 cost. Cost is film. Labor is a suggested charge, not a "
               "cost."}};
}

}  // namespace vm
