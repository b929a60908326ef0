/*
 * Builds shop jobs from a payload, an estimate record or the last cut, and changes their stage and
 * technician. The estimate and cut variants shape a payload and leave the storing to
 * create_project, so its fallbacks and checks hold for them too. That function settles the values
 * first, then touches the list, writes the file and links the estimate. A new job goes in at the
 * front and shifts the others, so a pointer or reference to a project must not be kept across a
 * creation; find it again by id.
 */
#include "crm/projects.h"

#include <cmath>
#include <set>

#include "app_shell/errors.h"
#include "core/ids.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/job_linking.h"
#include "crm/project_ops.h"
#include "crm/techs.h"
#include "crm/vehicle_parts.h"
#include "film/film_labels.h"

namespace vm {
namespace {

const Json& object_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() ? v : empty;
}

// A given object that holds something, else nullptr: an empty or missing one falls back.
const Json* given_object(const Json& v) { return v.is_object() && !v.empty() ? &v : nullptr; }

// The item's quantity: absent, null or 0 count as 1; a fractional number is cut to its whole
// part; anything that does not read as a number refuses the project.
long long item_quantity(const Json& v) {
  if (v.is_null()) return 1;
  // Answered before read_number sees the value, so true and false both count as 1.
  if (v.is_boolean()) return 1;
  std::optional<double> n = read_number(v);
  if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e12)
    throw UserError("Item quantity must be a whole number.");
  // The limit of 1e12 above keeps this cast within long long. 2.9 becomes 2, while 0.4 is cut to 0
  // and then counts as 1.
  long long q = static_cast<long long>(std::trunc(*n));
  return q == 0 ? 1 : q;
}

// An id is taken when a listed project has it or when it was reserved earlier; the reserved set
// also covers ids whose project was dropped after a failed save.
std::string new_project_id(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  std::set<std::string> ids;
  for (const auto& p : s.projects)
    if (p.is_object()) ids.insert(as_text(member(p, "id")));
  return project_id(Clock::now(), [&](const std::string& id) {
    return ids.count(id) > 0 || s.reserved_project_ids.count(id) > 0;
  });
}

Json fresh_progress(const std::string& when) {
  return Json{{"stage", PROGRESS_STAGES[0].name},
              {"percent", PROGRESS_STAGES[0].percent},
              {"note", ""},
              {"updated", when}};
}
Json fresh_inspection(const std::string& when) {
  return Json{{"status", "Not inspected"},
              {"damage_notes", ""},
              {"photos", Json::array()},
              {"updated", when}};
}

bool has_email(const Json& customer) {
  return !trim(as_text(member(customer, "email"))).empty();
}

}  // namespace

Json progress_stages_json() {
  Json out = Json::array();
  for (const auto& s : PROGRESS_STAGES) out.push_back(Json{{"name", s.name}, {"percent", s.percent}});
  return out;
}

const ProgressStage* find_progress_stage(std::string_view name) {
  for (const auto& s : PROGRESS_STAGES)
    if (name == s.name) return &s;
  return nullptr;
}

Json* project_find(const StateLock& lock, std::string_view id) {
  for (auto& p : crm_state(lock).projects)
    if (p.is_object() && as_text(member(p, "id")) == id) return &p;
  return nullptr;
}

// Adds only keys that are absent, so one present with an empty or null value stays; the photo list
// is the exception and is replaced when it is not an array. Fresh parts take the record's own
// updated time if it has one, so completing an old record does not date them to today.
Json& project_ensure_shape(Json& p) {
  if (!p.is_object()) return p;
  auto text_or = [&](const char* key, const std::string& fallback) {
    std::string t = as_text(member(p, key));
    return t.empty() ? fallback : t;
  };
  if (!p.contains("portal_token")) p["portal_token"] = as_text(member(p, "approval_token"));
  if (!p.contains("portal_url")) p["portal_url"] = "";
  if (!p.contains("progress")) p["progress"] = fresh_progress(text_or("updated", now_iso()));
  if (!p.contains("inspection")) p["inspection"] = fresh_inspection(text_or("updated", now_iso()));
  if (!p.contains("email_notify_on_status"))
    p["email_notify_on_status"] = has_email(member(p, "customer"));
  Json& insp = p["inspection"];
  if (insp.is_object() && !member(insp, "photos").is_array()) insp["photos"] = Json::array();
  return p;
}

// Gathers customer, vehicle, roll and items into local values first, where a refused quantity or
// total can throw with the list untouched. A missing or empty customer falls back to the CRM
// state's contact; a vehicle falls back to the decoded one, or else to an empty object.
Json& create_project(const StateLock& lock, const Json& payload) {
  CrmState& s = crm_state(lock);
  const std::string now = now_iso();
  const std::string id = new_project_id(lock);

  Json customer = Json::object();
  if (const Json* c = given_object(member(payload, "customer")))
    customer = *c;
  else
    customer = s.contact.to_json();
  Json vehicle = Json::object();
  if (const Json* v = given_object(member(payload, "vehicle")))
    vehicle = *v;
  else if (const Json* d = given_object(s.decoded_vehicle))
    vehicle = *d;

  std::string technology = lower(trim(as_text(member(payload, "technology"))));
  if (technology.empty()) technology = "carbon";
  Json roll;
  try {
    roll = project_pricing_ops().roll_for_technology(lock, technology);
  } catch (const UserError&) {
    roll = nullptr;  // a build without the price book: no roll is chosen
  }

  const Json& pkg = object_or_empty(member(payload, "package"));
  Json items = Json::array();
  double total = 0.0;
  const Json& raw_items = member(pkg, "items");
  if (raw_items.is_array()) {
    for (const auto& item : raw_items) {
      if (!item.is_object()) continue;
      double price = _num(member(item, "price"), 0.0);
      long long quantity = item_quantity(member(item, "quantity"));
      std::string name = as_text(member(item, "name"));
      // Summed from the unrounded price and rounded once below, so the total can differ slightly
      // from the sum of the stored prices. 150 with quantity 1 and 40 with quantity 2 give 230.
      total += price * static_cast<double>(quantity);
      items.push_back(Json{{"name", name.empty() ? std::string("Service") : name},
                           {"price", round_money(price)},
                           {"quantity", quantity}});
    }
  }
  if (!std::isfinite(total)) throw UserError("Item prices are too large.");

  // The id is listed even when no stored estimate answers to it; only the linking step at the end
  // needs the record.
  Json estimate_ids = Json::array();
  const std::string estimate_id = trim(as_text(member(payload, "estimate_id")));
  if (!estimate_id.empty()) estimate_ids.push_back(estimate_id);

  // Must be read before the customer is moved into the record below.
  const bool notify = has_email(customer);
  Json rec{{"id", id},
           {"created", now},
           {"updated", now},
           {"status", "draft"},
           {"customer", std::move(customer)},
           {"vehicle", std::move(vehicle)},
           {"package",
            Json{{"id", member(pkg, "id")},
                 {"name", member(pkg, "name")},
                 {"category", member(pkg, "category")},
                 {"description", member(pkg, "description")},
                 {"items", std::move(items)}}},
           {"technology", technology},
           {"roll_id", roll.is_object() ? as_text(member(roll, "id")) : std::string()},
           {"roll_label", roll.is_object() ? film_name(roll) : std::string("No matching in-stock roll")},
           {"total", round_money(total)},
           {"notes", as_text(member(payload, "notes"))},
           {"approval_token", ""},
           {"portal_token", ""},
           {"portal_url", ""},
           {"email_notify_on_status", notify},
           {"progress", fresh_progress(now)},
           {"inspection", fresh_inspection(now)},
           {"estimate_ids", std::move(estimate_ids)},
           {"tech", as_text(member(payload, "tech"))},
           {"tech_id", as_text(member(payload, "tech_id"))}};

  // Reserved before the save and kept if that fails, so the id is not handed to a later project.
  s.reserved_project_ids.insert(id);
  s.projects.insert(s.projects.begin(), std::move(rec));
  try {
    save_projects(lock);
  } catch (...) {
    // Nothing is stored when the file cannot be written.
    s.projects.erase(s.projects.begin());
    throw;
  }
  Json& p = s.projects[0];
  if (!estimate_id.empty() && have_project_estimate_ops()) {
    Json est = project_estimate_ops().load(lock, estimate_id);
    if (est.is_object()) link_project_estimate(lock, p, std::move(est), true);
  }
  return p;
}

// Each estimate line becomes an item of quantity 1 priced at its amount, so lines of 300 and 120
// total 420. The vehicle text is taken apart only when vehicle_info is missing or empty, and an
// empty contact ends in create_project's own fallback.
Json& create_project_from_estimate(const StateLock& lock, const Json& est,
                                   const std::string& notes) {
  if (!est.is_object()) throw UserError("Invoice not found.");
  const std::string eid = as_text(member(est, "id"));
  Json vehicle = member(est, "vehicle_info");
  if (!vehicle.is_object() || vehicle.empty()) vehicle = _vehicle_parts(as_text(member(est, "vehicle")));
  Json items = Json::array();
  const Json& lines = member(est, "line_items");
  if (lines.is_array())
    for (const auto& line : lines) {
      std::string desc = as_text(member(line, "desc"));
      items.push_back(Json{{"name", desc.empty() ? std::string("Line") : desc},
                           {"price", _num(member(line, "amount"), 0.0)},
                           {"quantity", 1}});
    }
  std::string film = as_text(member(est, "film"));
  Json payload{{"customer", object_or_empty(member(est, "contact"))},
               {"vehicle", vehicle},
               {"package",
                Json{{"id", "from-invoice"},
                     {"name", eid.empty() ? std::string("Invoice job") : eid},
                     {"category", "Invoice"},
                     {"description", "Created from invoice"},
                     {"items", items}}},
               {"technology", film.empty() ? std::string("carbon") : film},
               {"notes", notes.empty() ? "Linked from " + eid : notes},
               {"estimate_id", eid}};
  Json& p = create_project(lock, payload);
  const std::string pid = as_text(p["id"]);
  if (!eid.empty() && have_project_estimate_ops()) {
    // create_project has already linked the estimate if it was stored, so the record is loaded
    // afresh to build on what that link wrote and not on est. The project is likewise found again
    // by its id.
    Json stored = project_estimate_ops().load(lock, eid);
    Json* again = project_find(lock, pid);
    if (again && stored.is_object()) link_project_estimate(lock, *again, std::move(stored), true);
    if (again) return *again;
  }
  return p;
}

Json& create_project_from_cut(const StateLock& lock, const Json& payload) {
  Json last = have_project_estimate_ops() ? project_estimate_ops().current(lock) : Json();
  const bool has_last = last.is_object() && !as_text(member(last, "id")).empty();
  if (has_last && !truthy(member(payload, "force_new"))) {
    // At 80, a shared e-mail and phone are not enough: 40 + 30 = 70 misses, the same name on top
    // makes 90 and passes, and the same VIN alone gives 100.
    auto found = find_projects_for_estimate(lock, last, 80);
    if (!found.empty()) {
      Json& best = *found.front().second;
      link_project_estimate(lock, best, last, true);
      return best;
    }
  }
  // force_new skips only the search for a match: the last estimate's id still goes along, so
  // create_project links it to the new job. Without a given package the job is named "Cut job"
  // and, having no items, totals 0.
  Json body{{"customer", member(payload, "customer")},
            {"vehicle", member(payload, "vehicle")},
            {"package", given_object(member(payload, "package"))
                            ? member(payload, "package")
                            : Json{{"name", "Cut job"}, {"category", "Window Tint"},
                                   {"items", Json::array()}}},
            {"technology", member(payload, "technology")},
            {"notes", member(payload, "notes")},
            {"estimate_id", has_last ? as_text(member(last, "id")) : std::string()}};
  Json& p = create_project(lock, body);
  return p;
}

// The percentage comes from the stage table, not from the caller: "In Bay" stores 70. The current
// stage is not compared, so a job can go back from Installation at 82 to Approved at 40, and the
// new note replaces the old one.
Json project_update_progress(const StateLock& lock, Json& p, std::string_view stage,
                             const Json& note) {
  project_ensure_shape(p);
  const ProgressStage* st = find_progress_stage(stage);
  if (!st) return Json{{"ok", false}, {"error", "Unknown progress stage."}};
  const std::string now = now_iso();
  p["progress"] =
      Json{{"stage", st->name}, {"percent", st->percent}, {"note", trim(as_text(note))},
           {"updated", now}};
  p["updated"] = now;
  save_projects(lock);
  return Json{{"ok", true}};
}

// The technician is looked up before the project is touched, so an unknown id leaves it as it was.
// Name and id are written together, so an empty id clears both.
void project_assign_tech(const StateLock& lock, Json& p, const std::string& tech_id) {
  const std::string id = trim(tech_id);
  std::string name;
  if (!id.empty()) {
    const Json* t = find_tech(lock, id);
    if (!t) throw UserError("Tech not found.");
    name = as_text(member(*t, "name"));
  }
  p["tech"] = name;
  p["tech_id"] = id;
  p["updated"] = now_iso();
  save_projects(lock);
}

}  // namespace vm
