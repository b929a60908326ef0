/*
 * Keeps the technician list inside the CRM state and writes it whole to techs.json. Reads and
 * changes reach it through tech_list, under the state lock. An upsert changes memory first and
 * takes that change back when the save throws, so a failed request leaves the list as it was.
 */
#include "crm/techs.h"

#include <set>

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"

namespace vm {
namespace {

// Replaces a value that is not an array in place, so callers can iterate and append without
// checking.
Json& tech_list(const StateLock& lock) {
  Json& list = crm_state(lock).techs;
  if (!list.is_array()) list = Json::array();
  return list;
}

}  // namespace

const Json& tech_public_list(const StateLock& lock) { return tech_list(lock); }

const Json* find_tech(const StateLock& lock, std::string_view id) {
  for (const auto& t : tech_list(lock))
    if (t.is_object() && as_text(member(t, "id")) == id) return &t;
  return nullptr;
}

void save_techs(const StateLock& lock) { save_store(data_file("techs.json"), tech_list(lock)); }

Json upsert_tech(const StateLock& lock, const Json& payload) {
  const std::string name = trim(as_text(member(payload, "name")));
  if (name.empty()) throw UserError("Tech name is required.");
  Json& list = tech_list(lock);
  const std::string id = trim(as_text(member(payload, "id")));
  const std::string now = now_iso();
  if (!id.empty()) {
    // The pointer leads into the list held by the state, so writing through it edits the stored
    // record itself.
    Json* t = const_cast<Json*>(find_tech(lock, id));
    if (!t) throw UserError("Tech not found.");
    // A copy of the whole record also restores a missing `active` key on rollback.
    const Json before = *t;
    (*t)["name"] = name;
    if (has_member(payload, "active")) (*t)["active"] = truthy(member(payload, "active"));
    (*t)["updated"] = now;
    try {
      save_techs(lock);
    } catch (...) {
      *t = before;
      throw;
    }
    return *t;
  }
  std::set<std::string> ids;
  for (const auto& t : list) ids.insert(as_text(member(t, "id")));
  Json rec{{"id", tech_id([&](const std::string& c) { return ids.count(c) > 0; })},
           {"name", name},
           {"active", true},
           {"created", now},
           {"updated", now}};
  list.push_back(rec);
  try {
    save_techs(lock);
  } catch (...) {
    // The lock is still held, so the last element is the record just added.
    list.erase(list.end() - 1);
    throw;
  }
  return rec;
}

Json delete_tech(const StateLock& lock, const std::string& raw_id) {
  const std::string id = trim(raw_id);
  Json& list = tech_list(lock);
  // Entries that are not objects are kept; duplicates of the id all go.
  Json kept = Json::array();
  for (auto& t : list)
    if (!(t.is_object() && as_text(member(t, "id")) == id)) kept.push_back(std::move(t));
  list = std::move(kept);
  save_techs(lock);
  return Json{{"ok", true}, {"deleted", id}, {"techs", list}};
}

}  // namespace vm
