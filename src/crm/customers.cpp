/*
 * Finds, creates, edits, deletes and searches the records of the shared customer list, and keeps
 * the current job's contact in step with them. Callers hold the state lock, because the functions
 * work directly on the stored JSON and hand out pointers into it. A job or contact is tied to a
 * record by id or identity, and its vehicle is merged into the record's list. Functions that
 * change records do so in memory first and finish with save_customers, whose new revision makes
 * the next search rebuild its index.
 */
#include "crm/customers.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/ids.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/customer.h"
#include "crm/vehicle_parts.h"
#include "crm/vin_decode.h"
#include "kits/job_state.h"

namespace vm {
namespace {

// Makes sure of a list, since callers index it and take it as an array_t, which throws on any
// other type.
Json& customers_list(const StateLock& lock) {
  Json& list = crm_state(lock).customers;
  if (!list.is_array()) list = Json::array();
  return list;
}

std::string text_of(const Json& obj, std::string_view key) { return as_text(member(obj, key)); }

// 0, false and empty lists count as set values here.
bool blank_value(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Every field of `from` that is neither null nor "" is copied onto `onto`.
void copy_set_fields(Json& onto, const Json& from) {
  for (auto it = from.begin(); it != from.end(); ++it)
    if (!blank_value(it.value())) onto[it.key()] = it.value();
}

// Changes A to Z only. Other bytes, among them those of accented UTF-8 letters, stay as they are.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `q` (already lower-cased) occurs in `hay` without letter case (ASCII), with no copy made.
bool contains_folded(std::string_view hay, std::string_view q) {
  const size_t n = hay.size(), m = q.size();
  if (m == 0 || m > n) return m == 0;
  const char first = q[0];
  const char first_upper =
      first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  for (size_t i = 0; i + m <= n; ++i) {
    // Compares just the first byte, in both cases, before the inner loop starts. With q "lee" in
    // "Ann Lee" the positions 0 to 3 are skipped here, and at 4 the "L" passes and the loop folds
    // the rest.
    if (hay[i] != first && hay[i] != first_upper) continue;
    size_t j = 1;
    while (j < m && fold(hay[i + j]) == q[j]) ++j;
    if (j == m) return true;
  }
  return false;
}

bool value_holds(const Json& v, std::string_view q) {
  if (v.is_string()) return contains_folded(v.get_ref<const std::string&>(), q);
  if (v.is_null()) return false;  // q is never empty here
  // Values that are not text, such as a year stored as a number, are searched in their text form.
  return contains_folded(as_text(v), q);
}

template <size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

constexpr std::array<std::string_view, 7> CUSTOMER_SEARCH_KEYS = {
    "first", "last", "email", "phone", "address", "business", "vin"};
constexpr std::array<std::string_view, 5> VEHICLE_SEARCH_KEYS = {"year", "make", "model", "label",
                                                                 "vin"};

// One pass over each record's keys (a record's keys sit in a list, so looking up twelve names
// one by one would walk it twelve times).
bool customer_holds(const Json& c, std::string_view q) {
  const Json* vehicles = nullptr;
  for (auto it = c.begin(); it != c.end(); ++it) {
    const std::string& key = it.key();
    if (key == "vehicles")
      vehicles = &it.value();
    else if (one_of(key, CUSTOMER_SEARCH_KEYS) && value_holds(it.value(), q))
      return true;
  }
  if (!vehicles || !vehicles->is_array()) return false;
  for (const auto& v : *vehicles) {
    if (!v.is_object()) continue;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (one_of(it.key(), VEHICLE_SEARCH_KEYS) && value_holds(it.value(), q)) return true;
  }
  return false;
}

// The separator follows even a null value. "Ann" and "Lee" are stored as two ended pieces, so the
// query "annlee" finds nothing.
void append_folded(std::string& out, const Json& v) {
  if (v.is_string()) {
    for (char ch : v.get_ref<const std::string&>()) out += fold(ch);
  } else if (!v.is_null()) {
    for (char ch : as_text(v)) out += fold(ch);
  }
  out += CustomerSearchIndex::SEPARATOR;
}

const CustomerSearchIndex& search_index(const StateLock& lock) {
  CrmState& s = crm_state(lock);
  CustomerSearchIndex& ix = s.search_index;
  const Json& list = customers_list(lock);
  // The initial revision is the largest uint64_t, so the first search builds the index. The size
  // test also notices records added or removed but not yet counted; a text edited in place is
  // noticed only through the revision.
  if (ix.revision == s.customers_revision && ix.starts.size() == list.size()) return ix;
  ix.text.clear();
  ix.starts.clear();
  for (const auto& c : list) {
    // Pushed for records that are not objects too, so that starts[k] belongs to list[k].
    ix.starts.push_back(ix.text.size());
    if (!c.is_object()) continue;
    const Json* vehicles = nullptr;
    for (auto it = c.begin(); it != c.end(); ++it) {
      if (it.key() == "vehicles")
        vehicles = &it.value();
      else if (one_of(it.key(), CUSTOMER_SEARCH_KEYS))
        append_folded(ix.text, it.value());
    }
    if (!vehicles || !vehicles->is_array()) continue;
    for (const auto& v : *vehicles) {
      if (!v.is_object()) continue;
      for (auto it = v.begin(); it != v.end(); ++it)
        if (one_of(it.key(), VEHICLE_SEARCH_KEYS)) append_folded(ix.text, it.value());
    }
  }
  ix.revision = s.customers_revision;
  return ix;
}

// The stored vehicle of `vehicles` whose identity (or upper-cased VIN) is `key`, or null.
Json* vehicle_with_identity(Json& vehicles, const std::string& key) {
  for (auto& v : vehicles)
    if (v.is_object() && vehicle_identity(v) == key) return &v;
  return nullptr;
}
// Only the stored VIN is upper-cased for the comparison, so `vin` has to come in upper case.
Json* vehicle_with_vin(Json& vehicles, const std::string& vin) {
  for (auto& v : vehicles)
    if (v.is_object() && upper(text_of(v, "vin")) == vin) return &v;
  return nullptr;
}

Json empty_customer(const StateLock& lock) {
  return Json{{"id", new_customer_id(lock)},
              {"first", ""},
              {"last", ""},
              {"email", ""},
              {"phone", ""},
              {"address", ""},
              {"business", ""},
              {"notes", ""}};
}

// The reference holds until the list grows or shrinks again, as either can move the records.
Json& append(Json& list, Json rec) {
  list.push_back(std::move(rec));
  return list.back();
}

}  // namespace

Json* find_customer(const StateLock& lock, std::string_view id) {
  for (auto& c : customers_list(lock))
    if (c.is_object() && text_of(c, "id") == id) return &c;
  return nullptr;
}

// Identities can match several records; the first in stored order wins.
Json* match_customer(const StateLock& lock, const Json& contact) {
  const ContactIdentity want = contact_identity(contact);
  for (auto& c : customers_list(lock))
    if (c.is_object() && identities_match(want, contact_identity(c))) return &c;
  return nullptr;
}

std::string new_customer_id(const StateLock& lock) {
  return customer_id([&](const std::string& id) { return find_customer(lock, id) != nullptr; });
}

std::vector<const Json*> crm_search(const StateLock& lock, std::string_view q_in) {
  const std::string q = lower(trim(q_in));
  const Json& list = customers_list(lock);
  std::vector<const Json*> out;
  // A query holding the separator could match across two fields of the index, so it is checked
  // record by record. An empty one returns the whole list, even entries that are not objects.
  if (q.empty() || q.find(CustomerSearchIndex::SEPARATOR) != std::string::npos) {
    for (const auto& c : list)
      if (q.empty() || (c.is_object() && customer_holds(c, q))) out.push_back(&c);
    return out;
  }
  // A hit never spans two fields (q holds no separator); after one, the scan goes on at the
  // next customer's fields.
  const CustomerSearchIndex& ix = search_index(lock);
  size_t pos = 0;
  while ((pos = ix.text.find(q, pos)) != std::string::npos) {
    // The owner of a hit is the last record starting at or before it: with starts 0, 20, 35 a hit
    // at 24 gives index 2 here, so k is 1 and the scan goes on at 35. A record without text shares
    // its start with the next one, and upper_bound passes over it to the one that has the text.
    // Since starts[0] is 0, the subtraction cannot go below zero.
    auto after = std::upper_bound(ix.starts.begin(), ix.starts.end(), pos);
    size_t k = static_cast<size_t>(after - ix.starts.begin()) - 1;
    out.push_back(&list[k]);
    if (k + 1 >= ix.starts.size()) break;
    pos = ix.starts[k + 1];
  }
  return out;
}

void upsert_crm_from_job(const StateLock& lock, const Json& rec) {
  const Json& given = member(rec, "contact");
  const Json contact = given.is_object() ? given : Json::object();
  // A contact with nothing but a VIN or an address identifies nobody, so the job leaves the list
  // untouched.
  if (_crm_key(contact).empty()) return;

  Json& list = customers_list(lock);
  Json* found = match_customer(lock, contact);
  if (!found) {
    Json fresh = empty_customer(lock);
    fresh["vehicles"] = Json::array();
    fresh["jobs"] = Json::array();
    fresh["created"] = now_utc_iso();
    found = &append(list, std::move(fresh));
  }
  Customer customer(*found);

  // Only the fields the job's contact has overwrite the customer's: a contact typed with fewer
  // fields (the cut's e-mail alone) never erases the phone or address the shop stored before.
  for (const char* key : CONTACT_KEYS) {
    std::string v = text_of(contact, key);
    if (!v.empty()) customer.set(key, v);
  }
  if (member(*found, "business").is_null()) customer.set("business", "");

  const Json& info = member(rec, "vehicle_info");
  // The structured vehicle data is preferred; the parts are taken from the vehicle's text only
  // when it is missing or empty.
  Json vehicle = info.is_object() && !info.empty() ? info : _vehicle_parts(text_of(rec, "vehicle"));
  std::string vin = text_of(contact, "vin");
  // The VIN typed into the contact wins over the one in the vehicle data.
  if (vin.empty()) vin = text_of(vehicle, "vin");
  vin = upper(trim(vin));
  // VIN and label are set before the lookup below, because vehicle_identity reads them: without a
  // VIN, a vehicle labelled "red van" is looked up as "red van".
  vehicle["vin"] = vin;
  vehicle["label"] = trim(text_of(rec, "vehicle"));
  const Json& created = member(rec, "created");
  vehicle["updated"] = blank_value(created) ? Json(now_utc_iso()) : created;
  Json& vehicles = customer.vehicles();
  if (Json* stored = vehicle_with_identity(vehicles, vehicle_identity(vehicle)))
    copy_set_fields(*stored, vehicle);
  else
    vehicles.push_back(std::move(vehicle));

  Json job = customer_job(rec, vin);
  Json& jobs = customer.jobs();
  const std::string job_id = text_of(job, "id");
  // A job saved again is found by its id and updated where it stands, so it appears once; a new
  // one goes to the front.
  auto same = std::find_if(jobs.begin(), jobs.end(), [&](const Json& j) {
    return j.is_object() && text_of(j, "id") == job_id;
  });
  if (same != jobs.end()) {
    // Unlike the vehicle's fields, these overwrite even with null or empty values, so the entry
    // mirrors the estimate as it is now.
    for (auto it = job.begin(); it != job.end(); ++it) (*same)[it.key()] = it.value();
  } else {
    jobs.insert(jobs.begin(), std::move(job));
  }
  save_customers(lock);
}

Json save_customer_record(const StateLock& lock, const Json& body) {
  const std::string id = trim(text_of(body, "id"));
  Json* rec = id.empty() ? nullptr : find_customer(lock, id);
  Json fresh;
  // An id that no record has is not taken over: the new record gets an id of its own.
  if (!rec) fresh = Json{{"id", new_customer_id(lock)}};
  // A new record is filled outside the list and appended once complete; an existing one is edited
  // in place.
  Json& c = rec ? *rec : fresh;
  // Only keys present in the body change the record. A key sent as "" clears its field, while a
  // missing key leaves it alone.
  for (const char* key : {"first", "last", "email", "phone", "address", "business", "vin", "notes"})
    if (has_member(body, key)) c[key] = trim(text_of(body, key));
  apply_customer_discount_fields(c, body);
  if (!rec) {
    fresh["vehicles"] = Json::array();
    fresh["jobs"] = Json::array();
    fresh["created"] = now_utc_iso();
    rec = &append(customers_list(lock), std::move(fresh));
  }
  CrmState& s = crm_state(lock);
  const std::string saved_id = Customer(*rec).id();
  const std::string contact_id = s.contact.id();
  // The job's contact follows the save when it carries no id or this record's id. A contact copied
  // from another customer stays as it is.
  if (contact_id.empty() || contact_id == saved_id) {
    s.contact.assign_record(*rec);
    s.customer_id = saved_id;
  }
  Json out = *rec;
  // Comes after all changes in memory because it throws on a failed write: the caller then gets
  // the error, and memory keeps the edit.
  save_customers(lock);
  return out;
}

size_t delete_customer(const StateLock& lock, const std::string& id) {
  auto& arr = customers_list(lock).get_ref<Json::array_t&>();
  const size_t before = arr.size();
  arr.erase(std::remove_if(arr.begin(), arr.end(),
                           [&](const Json& c) { return c.is_object() && text_of(c, "id") == id; }),
            arr.end());
  const size_t removed = before - arr.size();
  // With nothing removed, the file is not written and the search index stays valid.
  if (removed > 0) save_customers(lock);
  return removed;
}

BulkDelete delete_customers(const StateLock& lock, const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::set<std::string> seen;
  BulkDelete out;
  auto& arr = customers_list(lock).get_ref<Json::array_t&>();
  arr.erase(std::remove_if(arr.begin(), arr.end(),
                           [&](const Json& c) {
                             if (!c.is_object()) return false;
                             std::string id = text_of(c, "id");
                             if (!wanted.count(id)) return false;
                             // remove_if calls the predicate exactly once for each record, so ids
                             // can be collected here. With a, b, c stored and "c", "x", "a" asked
                             // for, `deleted` is a, c in stored order and `missing` is x.
                             out.deleted.push_back(id);
                             seen.insert(id);
                             return true;
                           }),
            arr.end());
  for (const auto& id : ids)
    if (!seen.count(id)) out.missing.push_back(id);
  if (!out.deleted.empty()) save_customers(lock);
  return out;
}

Json set_job_customer(const StateLock& lock, const Json& body) {
  Json contact = Json::object();
  for (const char* key : CONTACT_KEYS) contact[key] = trim(text_of(body, key));

  const std::string wanted = trim(text_of(body, "customer_id"));
  // The customer chosen by id comes first, even if the typed contact would match another one.
  // Identity decides only when no id was sent or no record has it, and after that a new record is
  // made.
  Json* rec = wanted.empty() ? nullptr : find_customer(lock, wanted);
  if (!rec) rec = match_customer(lock, contact);
  if (!rec) {
    Json fresh = empty_customer(lock);
    fresh["discount_percent"] = nullptr;
    fresh["discount_amount"] = nullptr;
    fresh["vehicles"] = Json::array();
    fresh["jobs"] = Json::array();
    fresh["created"] = now_utc_iso();
    rec = &append(customers_list(lock), std::move(fresh));
  }
  Customer customer(*rec);
  // The form replaces these fields even with "", so a field emptied there is emptied in the
  // record. The VIN is the exception and is only ever replaced by another one.
  for (const char* key : CONTACT_KEYS)
    if (std::string_view(key) != "vin") customer.set(key, contact[key]);
  if (!contact["vin"].get_ref<const std::string&>().empty()) customer.set("vin", contact["vin"]);
  apply_customer_discount_fields(*rec, body);
  CrmState& s = crm_state(lock);
  s.customer_id = customer.id();

  const Json& given = member(body, "vehicle");
  Json vehicle = given.is_object() ? given : Json::object();
  std::string vin = text_of(contact, "vin");
  if (vin.empty()) vin = text_of(vehicle, "vin");
  vin = normalize_vin(vin);
  // Without a usable VIN the record's vehicle list is left alone, whatever else the form says
  // about the vehicle.
  if (!vin.empty()) {
    vehicle["vin"] = vin;
    if (!has_member(vehicle, "label")) {
      std::string label = trim(text_of(body, "vehicle_label"));
      // The label comes from the vehicle itself, else from the form's `vehicle_label`, else from
      // the current job's vehicle.
      vehicle["label"] = label.empty() ? current_job(lock).vehicle : label;
    }
    for (auto [key, from] : {std::pair{"year", "vehicle_year"}, std::pair{"make", "vehicle_make"},
                             std::pair{"model", "vehicle_model"}})
      if (!has_member(vehicle, key)) vehicle[key] = trim(text_of(body, from));
    vehicle["updated"] = now_iso();
    Json& vehicles = customer.vehicles();
    if (Json* stored = vehicle_with_vin(vehicles, vin))
      copy_set_fields(*stored, vehicle);
    else
      vehicles.push_back(std::move(vehicle));
  }
  // Copies the seven contact fields only, so the contact carries no `id` afterwards; the link to
  // the record is s.customer_id.
  s.contact.assign_fields(*rec);
  Json out = *rec;
  save_customers(lock);
  return out;
}

Json apply_decoded_vehicle(const StateLock& lock, const Json& vehicle,
                           const std::string& customer_id) {
  CrmState& s = crm_state(lock);
  const std::string vin = text_of(vehicle, "vin");
  // The decoding and its VIN go to the current job before the customer is looked up, so they stay
  // even when none is found.
  s.decoded_vehicle = vehicle;
  s.contact.vin = vin;
  Json* rec = customer_id.empty() ? nullptr : find_customer(lock, customer_id);
  if (!rec) return nullptr;
  Customer customer(*rec);
  customer.set("vin", vin);
  Json seen = vehicle;
  // The trim removes the blanks left at the ends when the year or the model is missing.
  seen["label"] = trim(text_of(vehicle, "year") + " " + text_of(vehicle, "make") + " " +
                       text_of(vehicle, "model"));
  seen["updated"] = now_iso();
  Json& vehicles = customer.vehicles();
  if (Json* stored = vehicle_with_vin(vehicles, vin)) {
    // Every decoded key replaces the stored one, empty values included, where copy_set_fields
    // would have kept the old value. Stored keys the decoding does not have remain.
    for (auto it = seen.begin(); it != seen.end(); ++it) (*stored)[it.key()] = it.value();
  } else {
    vehicles.push_back(std::move(seen));
  }
  // The contact now shows this customer, so the job belongs to it (its discount, its jobs).
  s.contact.assign_fields(*rec);
  s.customer_id = customer.id();
  Json out = *rec;
  save_customers(lock);
  return out;
}

}  // namespace vm
