#include "invoices/estimate_writer.h"

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/customers.h"
#include "crm/job_linking.h"
#include "film/film_labels.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "invoices/estimate_store.h"
#include "invoices/records.h"
#include "invoices/terms.h"
#include "pricing/discount.h"

namespace vm {
namespace {

// Hook points for the pricing, customer and project rooms, run in this order inside
// write_estimate.

// The customer's standing discount line for these lines, or null.
Json _hook_customer_discount_line(const StateLock& lock, const Json& line_items) {
  return customer_discount_line(lock, line_items);
}
// The customer list learns the job's contact and vehicle.
void _hook_upsert_crm_from_job(const StateLock& lock, const Json& rec) {
  upsert_crm_from_job(lock, rec);
}
// Links the record to the best matching project (score >= 60); returns the record, persisted
// again when linked.
Json _hook_link_project(const StateLock& lock, Json rec) {
  return link_new_estimate(lock, std::move(rec));
}

std::string two_decimals(double v) { return fmt::format("{:.2f}", round_half_even(v, 2)); }

Json vehicle_info_for(const EstimateJob& job) {
  Json info = _vehicle_parts(job.vehicle);
  if (job.decoded_vehicle.is_object())
    for (auto it = job.decoded_vehicle.begin(); it != job.decoded_vehicle.end(); ++it)
      info[it.key()] = it.value();
  info["vin"] = job.contact.vin;
  return info;
}

Json arch_job_copy(const EstimateJob& job) {
  if (job.job_mode != "architectural") return Json::object();
  return arch_job_json(job.arch_job);
}

// The film a cut takes: what the roll held and what it holds afterwards (feet).
struct Deduction {
  double used_ft = 0.0;
  double remaining_after_ft = 0.0;
  std::string roll_id;
  Json roll_before;  // the active roll as it was, to put back when no record follows
};

// Checks the active roll's feet and takes the film off it in memory only; the rolls file is
// written after the record (finish_record), so a stop between the two never leaves a
// deduction without its record.
Deduction deduct_film(const StateLock& lock, double used_in) {
  if (std::string shortage = film_shortage(lock, used_in); !shortage.empty())
    throw UserError(shortage);
  Json* roll = active_roll(lock);
  Deduction d;
  d.used_ft = used_in / 12.0;
  d.roll_id = as_text(roll->value("id", Json()));
  d.roll_before = *roll;
  const double remaining = _num(roll->value("remaining_ft", Json()), 0.0);
  d.remaining_after_ft = round_half_even(remaining - d.used_ft, 3);
  // A cut of exactly what is left can come out a hair below zero in binary (0.35 ft less
  // 4.2 in); the roll then holds 0.0 ft, never -0.0.
  if (d.remaining_after_ft == 0.0) d.remaining_after_ft = 0.0;
  (*roll)["remaining_ft"] = d.remaining_after_ft;
  return d;
}

void put_film_back(const StateLock& lock, const Deduction& d) {
  if (Json* r = find_roll(lock, d.roll_id)) *r = d.roll_before;
}

std::filesystem::path deduction_journal_path() { return data_file(DEDUCTION_JOURNAL_FILE); }

Json new_record(const StateLock& lock, const EstimateJob& job, const Json& roll,
                const Deduction& d) {
  const ShopSettings& settings = shop_settings(lock);
  Json cost = job_cost(lock, job.used_in, job.job_mode);
  Clock::time_point t = Clock::now();
  std::string id = reserve_estimate_id(lock, t);
  std::string stamp = iso_local(t);
  Json contact = job.contact.to_json();
  Json pieces = Json::array();
  for (const auto& name : job.piece_names) pieces.push_back(name);
  std::string roll_id = as_text(roll.value("id", Json()));
  std::string film = film_name(roll);
  Json width = roll.value("width_in", Json());
  Json terms = invoice_terms_templates(lock);
  double sell_film = _num(cost.value("sell_film", Json()), 0.0);
  double labor = _num(cost.value("labor", Json()), 0.0);
  double job_total = _num(cost.value("job_total", Json()), 0.0);
  Json margin = cost.value("margin", Json(0.0));
  Json profit = cost.contains("profit") ? cost["profit"] : margin;

  Json lines =
      Json::array({Json{{"desc", film + " \u2014 " + two_decimals(d.used_ft) + " ft on " + roll_id},
                        {"amount", sell_film}},
                   Json{{"desc", "Install labor (estimate)"}, {"amount", labor}}});

  return Json{{"id", id},
              {"status", "draft"},
              {"doc_kind", "estimate"},
              {"created", stamp},
              {"updated", stamp},
              {"tech", settings.last_tech()},
              {"tech_id", settings.last_tech_id()},
              {"job_mode", job.job_mode.empty() ? std::string("vehicle") : job.job_mode},
              {"arch_job", arch_job_copy(job)},
              {"customer", customer_name(contact)},
              {"contact", contact},
              {"vehicle", job.vehicle},
              {"vehicle_info", vehicle_info_for(job)},
              {"pieces", pieces},
              {"roll_id", roll_id},
              {"film", film},
              {"width_in", width.is_number() ? width : Json(40.0)},
              {"used_in", round_half_even(job.used_in, 3)},
              {"used_ft", round_half_even(d.used_ft, 3)},
              {"remaining_ft", d.remaining_after_ft},
              {"film_cost", cost.value("film_cost", Json(0.0))},
              {"sell_film", cost.value("sell_film", Json(0.0))},
              {"margin", margin},
              {"profit", profit},
              {"shop_location", settings.shop_location()},
              {"payment_link", shop_job_payment_link(lock)},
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
}

// The hooks of the other rooms, then the record stored, then the roll. The order of the
// writes is what keeps a deduction from ever standing without its record when the program is
// killed half-way: the journal names the deduction, the record is written, then the rolls file,
// then the journal goes. A journal left behind is finished at the next start
// (finish_deduction_journal). A failing hook is logged and the record is still stored.
Json finish_record(const StateLock& lock, Json rec, const Deduction& d) {
  const std::string id = as_text(rec["id"]);
  try {
    Json extra = _hook_customer_discount_line(lock, rec["line_items"]);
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
    _hook_upsert_crm_from_job(lock, rec);
  } catch (const std::exception& e) {
    logf("estimate {}: customer list not updated: {}", id, e.what());
  }
  Json* roll = find_roll(lock, d.roll_id);
  if (roll) record_roll_usage(*roll, rec);
  try {
    if (roll) {
      save_store(deduction_journal_path(),
                 Json{{"estimate_id", id}, {"roll_id", d.roll_id}, {"roll", *roll}});
    }
    rec = persist_estimate(lock, rec);
  } catch (...) {
    // No record: the film goes back on the roll. Kept as the current estimate so that the
    // editor's next save can still store it.
    put_film_back(lock, d);
    std::error_code ec;
    std::filesystem::remove(deduction_journal_path(), ec);
    set_current_estimate(lock, rec);
    throw;
  }
  if (roll) {
    try {
      save_rolls(lock);
      std::error_code ec;
      std::filesystem::remove(deduction_journal_path(), ec);
    } catch (const std::exception& e) {
      // The record stands and the journal keeps the deduction for the next start.
      logf("estimate {}: rolls not saved ({}); the deduction is finished at the next start", id,
           e.what());
    }
  }
  try {
    rec = _hook_link_project(lock, rec);
  } catch (const std::exception& e) {
    logf("estimate {}: project link skipped: {}", id, e.what());
  }
  return rec;
}

}  // namespace

EstimateJob current_estimate_job(const StateLock& lock) {
  const Job& j = current_job(lock);
  const CrmState& crm = crm_state(lock);
  EstimateJob e;
  e.vehicle = j.vehicle;
  e.job_mode = j.job_mode;
  e.arch_job = j.arch_job;
  for (const auto& p : j.placed) e.piece_names.push_back(p.name);
  e.used_in = j.used_in;
  e.contact = crm.contact;
  e.decoded_vehicle = crm.decoded_vehicle.is_object() ? crm.decoded_vehicle : Json::object();
  return e;
}

std::string film_shortage(const StateLock& lock, double used_in) {
  const Json* roll = active_roll(lock);
  if (!roll) return "No active film roll.";
  const double used_ft = used_in / 12.0;
  const double remaining = _num(roll->value("remaining_ft", Json()), 0.0);
  if (used_ft - remaining > 1e-9)
    return "Not enough film. Need " + two_decimals(used_ft) + " ft, have " +
           two_decimals(remaining) + " ft.";
  return "";
}

Json write_estimate(const StateLock& lock, const EstimateJob& job) {
  Deduction d = deduct_film(lock, job.used_in);
  Json rec;
  try {
    rec = new_record(lock, job, *active_roll(lock), d);
  } catch (...) {
    put_film_back(lock, d);
    throw;
  }
  return finish_record(lock, std::move(rec), d);
}

void finish_deduction_journal(const StateLock& lock) {
  const std::filesystem::path path = deduction_journal_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  Json j = _load_json(path, Json());
  const std::string id = as_text(member(j, "estimate_id"));
  const std::string roll_id = as_text(member(j, "roll_id"));
  Json* roll = find_roll(lock, roll_id);
  bool recorded = !id.empty() && std::filesystem::exists(estimate_json_path(id), ec);
  bool applied = false;
  if (roll && roll->contains("usage") && (*roll)["usage"].is_array())
    for (const auto& u : (*roll)["usage"])
      if (u.is_object() && as_text(u.value("estimate_id", Json())) == id) applied = true;
  if (recorded && roll && !applied && member(j, "roll").is_object()) {
    // Killed between the record and the rolls file: the roll as the cut left it.
    Json kept = member(j, "roll");
    kept["active"] = roll->value("active", Json(false));
    *roll = std::move(kept);
    save_rolls(lock);
    logf("estimate {}: film deduction from roll {} finished after an interrupted cut", id, roll_id);
  }
  std::filesystem::remove(path, ec);
}

}  // namespace vm
