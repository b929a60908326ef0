#include "invoices/estimate_writer.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "invoices/estimate_film.h"
#include "invoices/estimate_store.h"
#include "invoices/records.h"
#include "invoices/terms.h"

namespace vm {
namespace {

// Hook points for the pricing, customer and project rooms; each does nothing until its room
// exists. They run in this order inside write_estimate.

// The customer's standing discount line for these lines, or null.
Json _hook_customer_discount_line(const Json& /*line_items*/) { return nullptr; }
// The customer list learns the job's contact and vehicle.
void _hook_upsert_crm_from_job(const Json& /*rec*/) {}
// Links the record to the best matching project (score >= 60); returns the record, persisted
// again when linked.
Json _hook_link_project(Json rec) { return rec; }

std::string two_decimals(double v) { return fmt::format("{:.2f}", round_half_even(v, 2)); }

Json vehicle_info_for(const std::string& vehicle, const Json& contact) {
  Json info = _vehicle_parts(vehicle);
  const Json decoded = STATE().value("decoded_vehicle", Json::object());
  if (decoded.is_object())
    for (auto it = decoded.begin(); it != decoded.end(); ++it) info[it.key()] = it.value();
  info["vin"] = contact.is_object() ? as_text(contact.value("vin", Json())) : std::string();
  return info;
}

Json arch_job_copy() {
  const Json& s = STATE();
  if (as_text(s.value("job_mode", Json())) != "architectural") return Json::object();
  Json arch = s.value("arch_job", Json::object());
  Json out = Json::object();
  if (!arch.is_object()) return out;
  for (const char* k : {"kind", "width_in", "height_in", "qty", "label"})
    if (arch.contains(k)) out[k] = arch[k];
  return out;
}

}  // namespace

Json write_estimate(double used_in) {
  StateLock lock = lock_state();
  Json& s = STATE();
  Json* roll = _estimate_active_roll();
  if (!roll) throw UserError("No active film roll.");

  double used_ft = used_in / 12.0;
  double remaining = _num(roll->value("remaining_ft", Json()), 0.0);
  if (used_ft - remaining > 1e-9)
    throw UserError("Not enough film. Need " + two_decimals(used_ft) + " ft, have " +
                    two_decimals(remaining) + " ft.");

  Json cost = _estimate_job_cost();
  double remaining_after = round_half_even(remaining - used_ft, 3);
  // A cut of exactly what is left can come out a hair below zero in binary (0.35 ft less
  // 4.2 in); the roll then holds 0.0 ft, never -0.0.
  if (remaining_after == 0.0) remaining_after = 0.0;
  const Json remaining_before = roll->value("remaining_ft", Json());
  (*roll)["remaining_ft"] = remaining_after;
  try {
    _estimate_save_rolls();
  } catch (...) {
    // No record will follow, so the roll keeps its film.
    if (Json* r = _estimate_active_roll()) (*r)["remaining_ft"] = remaining_before;
    throw;
  }

  Clock::time_point t = Clock::now();
  std::string id = reserve_estimate_id(t);
  std::string stamp = iso_local(t);

  const Json& settings = s["settings"];
  Json contact = s.value("customer", Json::object());
  if (!contact.is_object()) contact = Json::object();
  std::string vehicle = as_text(s.value("vehicle", Json()));
  std::string job_mode = as_text(s.value("job_mode", Json()));
  if (job_mode.empty()) job_mode = "vehicle";
  Json pieces = Json::array();
  for (const auto& p : s.value("placed", Json::array()))
    if (p.is_object()) pieces.push_back(as_text(p.value("name", Json())));
  std::string roll_id = as_text(roll->value("id", Json()));
  std::string film = _estimate_film_name(*roll);
  Json width = roll->value("width_in", Json());
  Json terms = invoice_terms_templates();
  double sell_film = _num(cost.value("sell_film", Json()), 0.0);
  double labor = _num(cost.value("labor", Json()), 0.0);
  double job_total = _num(cost.value("job_total", Json()), 0.0);
  Json margin = cost.value("margin", Json(0.0));
  Json profit = cost.contains("profit") ? cost["profit"] : margin;

  Json lines = Json::array(
      {Json{{"desc", film + " \u2014 " + two_decimals(used_ft) + " ft on " + roll_id},
            {"amount", sell_film}},
       Json{{"desc", "Install labor (estimate)"}, {"amount", labor}}});

  Json rec = {{"id", id},
              {"status", "draft"},
              {"doc_kind", "estimate"},
              {"created", stamp},
              {"updated", stamp},
              {"tech", as_text(settings.value("last_tech", Json()))},
              {"tech_id", as_text(settings.value("last_tech_id", Json()))},
              {"job_mode", job_mode},
              {"arch_job", arch_job_copy()},
              {"customer", customer_name(contact)},
              {"contact", contact},
              {"vehicle", vehicle},
              {"vehicle_info", vehicle_info_for(vehicle, contact)},
              {"pieces", pieces},
              {"roll_id", roll_id},
              {"film", film},
              {"width_in", width.is_number() ? width : Json(40.0)},
              {"used_in", round_half_even(used_in, 3)},
              {"used_ft", round_half_even(used_ft, 3)},
              {"remaining_ft", remaining_after},
              {"film_cost", cost.value("film_cost", Json(0.0))},
              {"sell_film", cost.value("sell_film", Json(0.0))},
              {"margin", margin},
              {"profit", profit},
              {"shop_location", as_text(settings.value("shop_location", Json()))},
              {"payment_link", shop_job_payment_link()},
              {"terms_template", "standard"},
              {"terms_body", as_text(terms["standard"].value("body", Json()))},
              {"line_items", lines},
              {"discount_type", ""},
              {"discount_value", 0},
              {"discount", 0},
              {"discount_cents", 0},
              {"subtotal", job_total},
              {"tax_rate", 0},
              {"tax_amount", 0},
              {"total", job_total}};

  // From here on the roll is already deducted: a failing hook is logged and the record is
  // still stored, so the deduction always has its record.
  try {
    Json extra = _hook_customer_discount_line(rec["line_items"]);
    if (extra.is_object()) {
      rec["line_items"].push_back(extra);
      double sum = 0.0;
      for (const auto& l : rec["line_items"]) sum += _parse_money(l.value("amount", Json()), 0.0);
      rec["subtotal"] = round_money(sum);
      rec["total"] = round_money(sum);
    }
  } catch (const std::exception& e) {
    logf("estimate {}: customer discount skipped: {}", id, e.what());
  }
  try {
    _hook_upsert_crm_from_job(rec);
  } catch (const std::exception& e) {
    logf("estimate {}: customer list not updated: {}", id, e.what());
  }
  try {
    if (Json* active = _estimate_active_roll()) {
      _estimate_record_usage(*active, rec);
      _estimate_save_rolls();
    }
  } catch (const std::exception& e) {
    logf("estimate {}: roll usage not recorded: {}", id, e.what());
  }
  try {
    rec = persist_estimate(rec);
  } catch (...) {
    // Kept as the current estimate so that the editor's next save can still store it.
    set_current_estimate(rec);
    throw;
  }
  try {
    rec = _hook_link_project(rec);
  } catch (const std::exception& e) {
    logf("estimate {}: project link skipped: {}", id, e.what());
  }
  return rec;
}

}  // namespace vm
