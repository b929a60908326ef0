/*
 * Decides which estimates and projects belong together and writes that link, with the project's
 * inspection, to both sides. An estimate is reduced to EstimateKeys, score adds points for the
 * keys a project shares, and the two find functions keep the pairs that reach a limit, best first.
 * link_project_estimate joins one pair, and sync_inspection_to_estimates covers a project's whole
 * set. A persisted link and a sync both finish in _upsert_inspection_index, which updates the
 * entry of an inspection id or adds it. Estimates are reached through the ProjectEstimateOps
 * hooks, projects and index through crm_state.
 */
#include "crm/job_linking.h"

#include <algorithm>
#include <set>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/inspections.h"
#include "crm/project_ops.h"
#include "crm/projects.h"
#include "crm/vehicle_parts.h"

namespace vm {
namespace {

constexpr size_t MAX_PROJECT_ESTIMATES = 40;

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// Separators are dropped and letters raised, so 1ab-23 c becomes 1AB23C and equals other spellings
// of it.
std::string vin_key(std::string_view s) {
  std::string out;
  for (char c : s)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// The estimates' customer name rule: trimmed first and last joined by a blank, else
// "Shop customer".
std::string contact_name(const Json& contact) {
  std::string name = trim(trim(text_of(contact, "first")) + " " + trim(text_of(contact, "last")));
  return name.empty() ? "Shop customer" : name;
}

// The placeholder given to nameless contacts counts as no name; otherwise two nameless records
// would score 20 for sharing it.
std::string usable_name(const std::string& raw) {
  std::string n = _norm(raw);
  return n == "shop customer" ? std::string() : n;
}

std::string vehicle_key(const Json& v) {
  return _norm(text_of(v, "year") + " " + text_of(v, "make") + " " + text_of(v, "model"));
}

// What an estimate is matched by, read once for a pass over many projects.
struct EstimateKeys {
  bool record = false;
  std::string id, project_id;
  std::set<std::string> project_ids;
  std::string vin, email, phone, name, vehicle;
};

EstimateKeys estimate_keys(const Json& est) {
  EstimateKeys k;
  if (!est.is_object()) return k;
  k.record = true;
  k.id = text_of(est, "id");
  k.project_id = text_of(est, "project_id");
  const Json& ids = member(est, "project_ids");
  if (ids.is_array())
    for (const auto& v : ids)
      if (v.is_string()) k.project_ids.insert(v.get<std::string>());
  const Json& contact = member(est, "contact");
  const Json& info = member(est, "vehicle_info");
  // The contact's VIN wins, and score reads a project in the same order, customer before vehicle.
  std::string vin = text_of(contact, "vin");
  if (vin.empty()) vin = text_of(info, "vin");
  k.vin = vin_key(vin);
  k.email = lower(trim(text_of(contact, "email")));
  k.phone = _digits(text_of(contact, "phone"));
  std::string name = text_of(est, "customer");
  k.name = usable_name(name.empty() ? contact_name(contact) : name);
  k.vehicle = info.is_object() && !info.empty()
                  ? vehicle_key(info)
                  : vehicle_key(_vehicle_parts(text_of(est, "vehicle")));
  return k;
}

// The member's text without a copy when it is a string (the stored form); other values go
// through as_text into `buf`.
std::string_view text_view(const Json& obj, const char* key, std::string& buf) {
  // The view points into the record or into `buf`, so it lasts only until either changes.
  const Json& v = member(obj, key);
  if (v.is_string()) return v.get_ref<const std::string&>();
  buf = as_text(v);
  return buf;
}

// Whether the characters of `s` that `keep` keeps, as `map` gives them, spell `want` exactly.
template <class Keep, class Map>
bool reduces_to(std::string_view s, std::string_view want, Keep keep, Map map) {
  // Compares without building the reduced string: (555) 010-2 spells 5550102. The bound on i is
  // tested before want[i] is read, so extra characters fail instead of running past the end. An
  // empty `want` would match text with no kept character, which is why score skips empty keys.
  size_t i = 0;
  for (char c : s) {
    if (!keep(c)) continue;
    if (i == want.size() || map(c) != want[i]) return false;
    ++i;
  }
  return i == want.size();
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char same(char c) { return c; }

// Each id link gives 200 and passes both limits in use, 60 and 100, by itself, as an equal VIN
// does with its 100. Weaker keys must add up: e-mail and name make 60, phone and vehicle only 55.
// An empty key on the estimate's side never scores, so two records that both lack a phone do not
// match on it.
int score(const Json& p, const EstimateKeys& e) {
  if (!p.is_object() || !e.record) return 0;
  int points = 0;
  const std::string pid = text_of(p, "id");
  if (!e.project_id.empty() && e.project_id == pid) points += 200;
  if (!pid.empty() && e.project_ids.count(pid)) points += 200;
  if (!e.id.empty()) {
    const Json& ids = member(p, "estimate_ids");
    if (ids.is_array() && std::any_of(ids.begin(), ids.end(), [&](const Json& v) {
          return v.is_string() && v.get_ref<const std::string&>() == e.id;
        }))
      points += 200;
  }
  const Json& cust = member(p, "customer");
  const Json& veh = member(p, "vehicle");
  std::string buf;
  if (!e.vin.empty()) {
    std::string_view vin = text_view(cust, "vin", buf);
    if (vin.empty()) vin = text_view(veh, "vin", buf);
    if (reduces_to(vin, e.vin, is_alnum, upper_ascii)) points += 100;
  }
  if (!e.email.empty() && iequals(trim_view(text_view(cust, "email", buf)), e.email)) points += 40;
  if (!e.phone.empty() && reduces_to(text_view(cust, "phone", buf), e.phone, is_digit, same))
    points += 30;
  if (!e.name.empty() && usable_name(contact_name(cust)) == e.name) points += 20;
  if (!e.vehicle.empty() && vehicle_key(veh) == e.vehicle) points += 25;
  return points;
}

Json& index_list(const StateLock& lock) {
  Json& list = crm_state(lock).inspections;
  if (!list.is_array()) list = Json::array();
  return list;
}

// The stamp alone could repeat, so four random hex digits follow, and the id is drawn again while
// an entry has it.
std::string new_inspection_id(const StateLock& lock) {
  std::set<std::string> ids;
  for (const auto& e : index_list(lock)) ids.insert(text_of(e, "id"));
  for (;;) {
    std::string id = "INS-" + id_stamp(Clock::now()) + "-" + upper(uuid4_hex().substr(0, 4));
    if (!ids.count(id)) return id;
  }
}

// An invoice-only inspection (its index entry holds the notes and photos) is carried into a
// project that has not been inspected yet, before the entry starts mirroring the project and
// drops its photos: the shop's work is not lost by linking.
void adopt_invoice_inspection(const StateLock& lock, Json& p, const Json& rec) {
  const std::string iid = text_of(rec, "inspection_id");
  if (iid.empty()) return;
  const Json* entry = nullptr;
  for (const auto& e : index_list(lock))
    if (e.is_object() && text_of(e, "id") == iid) entry = &e;
  // An entry with a project id mirrors that project and is not an invoice's own inspection.
  if (!entry || !text_of(*entry, "project_id").empty()) return;
  const Json& cur = p["inspection"];
  const Json& cur_photos = member(cur, "photos");
  // All three have to be blank; a single photo, a note or another status on the project keeps the
  // invoice's inspection from replacing it.
  const bool untouched = (!cur_photos.is_array() || cur_photos.empty()) &&
                         trim(text_of(cur, "damage_notes")).empty() &&
                         (text_of(cur, "status").empty() || text_of(cur, "status") == "Not inspected");
  Json photos = _inspection_photos(member(*entry, "photos"));
  const std::string notes = trim(text_of(*entry, "damage_notes"));
  if (!untouched || (photos.empty() && notes.empty())) return;
  std::string status = text_of(*entry, "status");
  p["inspection"] = Json{{"status", status.empty() ? std::string("Inspected") : status},
                         {"damage_notes", notes},
                         {"photos", std::move(photos)},
                         {"updated", text_of(*entry, "updated").empty() ? now_iso()
                                                                        : text_of(*entry, "updated")}};
}

}  // namespace

std::string _digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

int _job_match_score(const Json& project, const Json& estimate) {
  return score(project, estimate_keys(estimate));
}

std::vector<std::pair<int, Json*>> find_projects_for_estimate(const StateLock& lock,
                                                              const Json& rec, int min_score) {
  std::vector<std::pair<int, Json*>> out;
  const EstimateKeys keys = estimate_keys(rec);
  if (!keys.record) return out;
  for (auto& p : crm_state(lock).projects) {
    if (!p.is_object()) continue;
    project_ensure_shape(p);
    int s = score(p, keys);
    if (s >= min_score) out.emplace_back(s, &p);
  }
  // Stable, so equal scores keep the stored order and front() is the first of the best. The
  // pointers lead into the project list and must not be kept once projects are added or removed.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

std::vector<std::pair<int, Json>> find_invoices_for_project(const StateLock& lock, const Json& p,
                                                            int min_score) {
  std::vector<std::pair<int, Json>> out;
  if (!have_project_estimate_ops() || !p.is_object()) return out;
  const ProjectEstimateOps& ops = project_estimate_ops();
  std::set<std::string> seen;
  for (const std::string& id : ops.index_ids(lock)) {
    if (id.empty() || !seen.insert(id).second) continue;
    Json est = ops.load(lock, id);
    if (!est.is_object()) continue;
    int s = _job_match_score(p, est);
    if (s >= min_score) out.emplace_back(s, std::move(est));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// Puts the estimate's id on the project, and the project's id and inspection summary on the
// estimate. Without `persist` these changes stay in memory, on `p` itself and on the returned
// copy. With it the estimate is written first, then the projects, then the index.
Json link_project_estimate(const StateLock& lock, Json& p, Json rec, bool persist) {
  if (!p.is_object() || !rec.is_object()) return rec;
  const std::string pid = text_of(p, "id");
  const std::string eid = text_of(rec, "id");
  if (pid.empty() || eid.empty()) return rec;
  project_ensure_shape(p);

  Json ids = Json::array();
  bool present = false;
  const Json& old = member(p, "estimate_ids");
  if (old.is_array())
    for (const auto& v : old) {
      std::string id = as_text(v);
      if (id.empty()) continue;
      present = present || id == eid;
      ids.push_back(id);
    }
  if (!present) ids.insert(ids.begin(), eid);
  // Taken before the cut: with 40 ids and a new one in front, the project keeps 40 and the index
  // entry gets all 41.
  const Json all_ids = ids;
  if (ids.size() > MAX_PROJECT_ESTIMATES) ids.erase(ids.begin() + MAX_PROJECT_ESTIMATES, ids.end());
  p["estimate_ids"] = ids;

  // Has to come before the summary is made, or the estimate would get the project's blank
  // inspection, and before the index update below, which erases the entry's photos.
  if (persist) adopt_invoice_inspection(lock, p, rec);
  rec["project_id"] = pid;
  rec["inspection"] = _inspection_meta(p["inspection"], pid);
  if (!rec.contains("inspection_id") || rec["inspection_id"].is_null()) rec["inspection_id"] = "";
  p["updated"] = now_iso();
  if (!persist) return rec;

  rec = project_estimate_ops().persist(lock, std::move(rec));
  save_projects(lock);
  std::string entry_id = text_of(rec, "inspection_id");
  if (entry_id.empty()) entry_id = "INS-" + pid;
  Json meta = _inspection_meta(p["inspection"], pid, entry_id);
  meta["estimate_ids"] = all_ids;
  Json entry = _upsert_inspection_index(lock, meta);
  rec["inspection_id"] = text_of(entry, "id");
  return rec;
}

// Works in three passes: the estimates the project lists, then others scoring 60 or more, then the
// current one. The listed ones need no score and only get the project id and summary; the others
// go through a full link.
Json sync_inspection_to_estimates(const StateLock& lock, Json& p) {
  Json listed = Json::array();
  if (!p.is_object() || !have_project_estimate_ops()) return listed;
  const ProjectEstimateOps& ops = project_estimate_ops();
  project_ensure_shape(p);
  const std::string pid = text_of(p, "id");
  const Json summary = _inspection_meta(p["inspection"], pid);

  std::set<std::string> handled;
  const Json ids = member(p, "estimate_ids").is_array() ? p["estimate_ids"] : Json::array();
  for (const auto& v : ids) {
    const std::string id = as_text(v);
    Json est = id.empty() ? Json() : ops.load(lock, id);
    if (!est.is_object()) continue;
    est["project_id"] = pid;
    est["inspection"] = summary;
    ops.persist(lock, std::move(est));
    handled.insert(id);
    listed.push_back(id);
  }
  for (auto& [s, est] : find_invoices_for_project(lock, p, 60)) {
    const std::string id = text_of(est, "id");
    if (handled.count(id)) continue;
    link_project_estimate(lock, p, std::move(est), true);
    listed.push_back(id);
  }
  Json last = ops.current(lock);
  const std::string last_id = text_of(last, "id");
  // The current estimate is tested by itself, so it can be linked even when index_ids does not
  // name it.
  if (last.is_object() && !last_id.empty() && !handled.count(last_id) &&
      _job_match_score(p, last) >= 60) {
    link_project_estimate(lock, p, std::move(last), true);
    listed.push_back(last_id);
  }

  // rfind at position 0 tests the prefix: PRJ-12 becomes 12 and the entry INS-12. A project
  // without an id gets six random hex digits.
  std::string entry_id = pid.rfind("PRJ-", 0) == 0 ? pid.substr(4) : pid;
  if (pid.empty()) entry_id = upper(uuid4_hex().substr(0, 6));
  // Made anew instead of using `summary`, since a link above may have carried an invoice's
  // inspection into the project; the id list may have grown too.
  Json meta = _inspection_meta(p["inspection"], pid, "INS-" + entry_id);
  meta["estimate_ids"] = member(p, "estimate_ids");
  meta["source"] = "project";
  _upsert_inspection_index(lock, meta);
  return listed;
}

Json _upsert_inspection_index(const StateLock& lock, const Json& meta, const Json* photos) {
  Json& list = index_list(lock);
  const std::string wanted = text_of(meta, "inspection_id");
  Json* entry = nullptr;
  if (!wanted.empty())
    for (auto& e : list)
      if (e.is_object() && text_of(e, "id") == wanted) {
        entry = &e;
        break;
      }
  if (!entry) {
    // The insertion can move the other entries, so `entry` is set only after it.
    list.insert(list.begin(), Json{{"id", wanted.empty() ? new_inspection_id(lock) : wanted}});
    entry = &list[0];
  }
  Json& e = *entry;
  // Takes the new text, then what the entry has, then the fallback. Notes and project id do not go
  // through it: an empty one in meta blanks the entry's.
  auto text_else = [&](const char* key, const std::string& fallback) {
    std::string t = text_of(meta, key);
    if (t.empty()) t = text_of(e, key);
    return t.empty() ? fallback : t;
  };
  e["project_id"] = text_of(meta, "project_id");
  if (member(meta, "estimate_ids").is_array())
    e["estimate_ids"] = meta["estimate_ids"];
  else if (!member(e, "estimate_ids").is_array())
    e["estimate_ids"] = Json::array();
  e["status"] = text_else("status", "Not inspected");
  e["damage_notes"] = text_of(meta, "damage_notes");
  e["photo_count"] = static_cast<long long>(_num(member(meta, "photo_count"), 0));
  std::string updated = text_of(meta, "updated");
  e["updated"] = updated.empty() ? now_iso() : updated;
  e["source"] = text_else("source", "project");
  // Photos stay in the entry only while it has no project id. A null `photos` leaves the stored
  // ones alone, whereas an empty list replaces them.
  if (!text_of(e, "project_id").empty())
    e.erase("photos");
  else if (photos)
    e["photos"] = photos->is_array() ? *photos : Json::array();
  Json copy = e;
  save_inspections(lock);
  return copy;
}

// Links to the best project of 60 points or more; with equal scores the first stored one wins.
// Without a match the record comes back unchanged and nothing is written.
Json link_new_estimate(const StateLock& lock, Json rec) {
  auto found = find_projects_for_estimate(lock, rec, 60);
  if (found.empty()) return rec;
  return link_project_estimate(lock, *found.front().second, std::move(rec), true);
}

}  // namespace vm
