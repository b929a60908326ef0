#include "crm/crm_state.h"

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
  return Json{{"first", first}, {"last", last},   {"business", business},
              {"email", email}, {"phone", phone}, {"address", address},
              {"vin", vin}};
}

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
  for (const char* k : FIELDS) *field(k) = obj.is_object() ? as_text(obj.value(k, Json())) : "";
}

CrmState& crm_state(const StateLock& lock) { return g_crm.get(lock); }

void load_crm_stores(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  s.customers = load_list("customers.json");
  s.projects = load_list("projects.json");
  s.inspections = load_list("inspections.json");
  s.techs = load_list("techs.json");
}

void complete_customers(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  bool gave_id = false;
  for (auto& c : s.customers) {
    if (!c.is_object()) continue;
    if (!c.contains("id") || as_text(c["id"]).empty()) {
      c["id"] = customer_id({});
      gave_id = true;
    }
    if (!c.contains("business")) c["business"] = "";
    if (!c.contains("notes")) c["notes"] = "";
    if (!c.contains("vehicles")) c["vehicles"] = Json::array();
    if (!c.contains("jobs")) c["jobs"] = Json::array();
  }
  if (gave_id) save_customers(lock);
}

void save_customers(const StateLock& lock) {
  save_list(crm_state(lock).customers, "customers.json");
}
void save_projects(const StateLock& lock) { save_list(crm_state(lock).projects, "projects.json"); }
void save_inspections(const StateLock& lock) {
  save_list(crm_state(lock).inspections, "inspections.json");
}

}  // namespace vm
