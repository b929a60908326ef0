/*
 * Holds the shop's lists in memory for the whole process, moves them between memory and their JSON
 * files, and converts the job's contact to and from one JSON object. load_crm_stores has to run
 * before complete_customers, which repairs the records it loaded. Later edits are made in memory
 * and then written as a whole list. A revision number tells the customer search when its index is
 * out of date.
 */
#include "crm/crm_state.h"

#include <set>

#include "core/fs.h"
#include "core/ids.h"
#include "core/text.h"

namespace vm {
namespace {

StateSlot<CrmState> g_crm;

Json load_list(const char* file) {
  Json v = _load_json(data_file(file), Json::array());
  return v.is_array() ? v : Json::array();
}

void save_list(const Json& list, const char* file) {
  save_store(data_file(file), list.is_array() ? list : Json::array());
}

}  // namespace

Json JobContact::to_json() const {
  Json out{{"first", first}, {"last", last},   {"business", business},
           {"email", email}, {"phone", phone}, {"address", address},
           {"vin", vin}};
  // Cannot overwrite one of the seven fields after assign_record, which puts only other keys into
  // `extra`.
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

std::string JobContact::id() const { return as_text(member(extra, "id")); }

// Null for any other name, which is how assign_record tells the further keys. Each name in FIELDS
// needs its line here, because assign_from dereferences the result unchecked.
std::string* JobContact::field(std::string_view name) {
  if (name == "first") return &first;
  if (name == "last") return &last;
  if (name == "business") return &business;
  if (name == "email") return &email;
  if (name == "phone") return &phone;
  if (name == "address") return &address;
  if (name == "vin") return &vin;
  return nullptr;
}

void JobContact::assign_from(const Json& obj) {
  for (const char* k : FIELDS) *field(k) = as_text(member(obj, k));
}

void JobContact::assign_fields(const Json& obj) {
  assign_from(obj);
  extra = Json::object();
}

void JobContact::assign_record(const Json& rec) {
  assign_fields(rec);
  if (!rec.is_object()) return;
  for (auto it = rec.begin(); it != rec.end(); ++it)
    if (!field(it.key())) extra[it.key()] = it.value();
}

CrmState& crm_state(const StateLock& lock) { return g_crm.get(lock); }

void load_crm_stores(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  s.customers = load_list("customers.json");
  // Makes an index built from an earlier list count as outdated.
  ++s.customers_revision;
  s.projects = load_list("projects.json");
  s.inspections = load_list("inspections.json");
  s.techs = load_list("techs.json");
}

void complete_customers(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  // All stored ids are gathered first, so a new id cannot repeat one that stands further down the
  // list.
  std::set<std::string> ids;
  for (const auto& c : s.customers)
    if (c.is_object()) ids.insert(as_text(member(c, "id")));
  bool gave_id = false;
  for (auto& c : s.customers) {
    if (!c.is_object()) continue;
    if (as_text(member(c, "id")).empty()) {
      c["id"] = customer_id([&](const std::string& id) { return ids.count(id) > 0; });
      // Without this, the next record lacking an id could be given the same one.
      ids.insert(as_text(c["id"]));
      gave_id = true;
    }
    if (!c.contains("business")) c["business"] = "";
    if (!c.contains("notes")) c["notes"] = "";
    if (!c.contains("vehicles")) c["vehicles"] = Json::array();
    if (!c.contains("jobs")) c["jobs"] = Json::array();
  }
  // Counted here because the fields filled in above do not lead to a save by themselves. A second
  // count in save_customers does no harm: the index only compares for equality.
  ++s.customers_revision;
  if (gave_id) save_customers(lock);
}

void save_customers(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  ++s.customers_revision;  // counted first: a failed write still leaves the change in memory
  save_list(s.customers, "customers.json");
}
void save_projects(const StateLock& lock) { save_list(crm_state(lock).projects, "projects.json"); }
void save_inspections(const StateLock& lock) {
  save_list(crm_state(lock).inspections, "inspections.json");
}

}  // namespace vm
