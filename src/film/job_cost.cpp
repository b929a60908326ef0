#include "film/job_cost.h"

#include "app_shell/state.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/rolls.h"

namespace vm {
namespace {

constexpr double DEFAULT_LABOR = 75.0;

Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

}  // namespace

Json job_cost() {
  Json& s = STATE();
  Json roll = active_roll_value();
  const Json r = object_or_empty(roll);
  const Json settings = object_or_empty(s["settings"]);
  const Json book = object_or_empty(settings.value("price_book", Json()));

  double used_in = _num(s.value("used", Json()), 0.0);
  double used_ft = used_in / 12.0;

  double purchase = _num(_money(r.value("purchase_cost", Json())), 0.0);
  double length = _num(r.value("length_ft", Json()), 0.0);
  double cost_per_ft = (purchase != 0.0 && length != 0.0) ? purchase / length : 0.0;
  double film_cost = used_ft * cost_per_ft;

  double setting_labor = _num(settings.value("labor", Json()), DEFAULT_LABOR);
  double labor = setting_labor;
  if (as_text(s.value("job_mode", Json())) == "architectural")
    labor = _num(book.value("architectural_labor", Json()), setting_labor);

  Json price_value = r.value("price_per_ft", Json());
  if (price_value.is_null() || (price_value.is_string() && price_value.get<std::string>().empty())) {
    std::string tech = lower(trim(as_text(r.value("technology", Json()))));
    const Json per_ft = object_or_empty(book.value("film_per_ft", Json()));
    if (!tech.empty() && per_ft.contains(tech))
      price_value = per_ft[tech];
    else
      price_value = object_or_empty(s["inventory"]).value("price_per_ft", Json());
  }
  double price = _num(price_value, DEFAULT_PRICE_PER_FT);
  if (price == 0.0) price = DEFAULT_PRICE_PER_FT;

  double sell_film = used_ft * price;
  double job_total = sell_film + labor;
  double cost = round_money(film_cost);
  double profit = round_money(job_total - cost);
  double remaining = _num(r.value("remaining_ft", Json()), 0.0);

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
