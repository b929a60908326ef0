#include "invoices/estimate_film.h"

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"

namespace vm {

Json* _estimate_active_roll() {
  Json& rolls = STATE()["rolls"];
  if (!rolls.is_array() || rolls.empty()) return nullptr;
  std::string id = as_text(STATE().value("active_roll_id", Json()));
  for (auto& r : rolls)
    if (r.is_object() && !id.empty() && as_text(r.value("id", Json())) == id) return &r;
  for (auto& r : rolls)
    if (r.is_object() && r.value("active", false) == true) return &r;
  return &rolls[0];
}

Json _estimate_job_cost() {
  Json* roll = _estimate_active_roll();
  Json r = roll ? *roll : Json::object();
  double used_in = _num(STATE().value("used", Json()), 0.0);
  double used_ft = used_in / 12.0;
  double labor = _num(STATE()["settings"].value("labor", Json()), 75.0);
  double price = _num(r.value("price_per_ft", Json()), 8.0);
  if (price == 0) price = 8.0;
  double sell = used_ft * price;
  return Json{{"used_in", round_half_even(used_in, 3)},
              {"used_ft", round_half_even(used_ft, 3)},
              {"film_cost", 0.0},
              {"labor", round_money(labor)},
              {"sell_film", round_money(sell)},
              {"job_total", round_money(sell + labor)},
              {"profit", round_money(sell + labor)},
              {"margin", round_money(sell + labor)}};
}

void _estimate_save_rolls() {
  save_store(data_file("rolls.json"),
             Json{{"active_id", STATE().value("active_roll_id", Json(""))}, {"rolls", STATE()["rolls"]}});
}

void _estimate_record_usage(Json& roll, const Json& rec) {
  Json entry = {{"estimate_id", rec["id"]}, {"used_ft", rec["used_ft"]},
                {"remaining_ft", rec["remaining_ft"]}, {"customer", rec["customer"]},
                {"vehicle", rec["vehicle"]}, {"created", rec["created"]}, {"film", rec["film"]}};
  if (!roll.contains("usage") || !roll["usage"].is_array()) roll["usage"] = Json::array();
  roll["usage"].insert(roll["usage"].begin(), entry);
  while (roll["usage"].size() > 80) roll["usage"].erase(roll["usage"].size() - 1);
}

std::string _estimate_film_name(const Json& roll) {
  std::string out;
  for (const char* k : {"brand", "line"}) {
    std::string v = trim(as_text(roll.value(k, Json())));
    if (!v.empty()) out += (out.empty() ? "" : " ") + v;
  }
  auto vlt = read_number(roll.value("vlt_pct", Json()));
  if (vlt) out += (out.empty() ? "" : " ") + std::to_string(static_cast<long long>(*vlt)) + "%";
  return out.empty() ? "Window Tint" : out;
}

}  // namespace vm
