/*
 * Reads and edits single customer documents and decides when two contacts mean the same customer.
 * contact_identity brings a contact into a comparable form, from which _crm_key tells whether it
 * identifies anyone and identities_match compares two of them. The rest shapes the parts stored
 * inside a customer: vehicle identities, job entries, discounts and the creation stamp. Nothing is
 * kept between calls.
 */
#include "crm/customer.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>

#include "core/numbers.h"
#include "core/text.h"

namespace vm {
namespace {

// Creates the key when it is missing and replaces any value that is not a list, so callers can
// append without a check.
Json& list_member(Json& doc, const char* key) {
  Json& v = doc[key];
  if (!v.is_array()) v = Json::array();
  return v;
}

std::string text_of(const Json& obj, std::string_view key) { return as_text(member(obj, key)); }

// Null or "" give null; else the number (unreadable counts as 0), and 0 gives null.
Json discount_value(const Json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return nullptr;
  double n = read_number(v).value_or(0.0);
  if (n == 0.0) return nullptr;
  return n;
}

}  // namespace

std::string Customer::text(std::string_view key) const { return text_of(*doc_, key); }
Json& Customer::vehicles() { return list_member(*doc_, "vehicles"); }
Json& Customer::jobs() { return list_member(*doc_, "jobs"); }

ContactIdentity contact_identity(const Json& contact) {
  ContactIdentity id;
  id.email = lower(trim(text_of(contact, "email")));
  // "(555) 010-1234" becomes "5550101234". A country code stays, so "+1 555 010 1234" is a
  // different number to the identity rules.
  for (char c : text_of(contact, "phone"))
    if (c >= '0' && c <= '9') id.phone_digits += c;
  // The outer trim removes the joining blank when one part is missing: "Ann" without a last name
  // gives "ann", and no name at all gives "".
  id.name =
      trim(lower(trim(text_of(contact, "first"))) + " " + lower(trim(text_of(contact, "last"))));
  id.business = lower(trim(text_of(contact, "business")));
  return id;
}

std::string _crm_key(const Json& contact) {
  ContactIdentity id = contact_identity(contact);
  if (!id.email.empty()) return id.email;
  if (!id.phone_digits.empty()) return id.phone_digits;
  // A business alone gives "|acme", which is not empty and so still identifies a customer.
  if (!id.name.empty() || !id.business.empty()) return id.name + "|" + id.business;
  return "";
}

// Differing values do not end the comparison: two contacts with different e-mails still match by
// phone. Matching does not carry over either: "ann lee" without a business matches both "ann lee"
// of "acme" and "ann lee" of "bolt", though those two do not match each other.
bool identities_match(const ContactIdentity& a, const ContactIdentity& b) {
  if (!a.email.empty() && a.email == b.email) return true;
  if (!a.phone_digits.empty() && a.phone_digits == b.phone_digits) return true;
  if (!a.name.empty() && a.name == b.name)
    return a.business.empty() || b.business.empty() || a.business == b.business;
  // A business typed without a person's name (a fleet account) is that business's customer;
  // without this every job of it would add the business to the list once more.
  if (a.name.empty() && b.name.empty()) return !a.business.empty() && a.business == b.business;
  return false;
}

bool _crm_customer_match(const Json& contact, const Json& customer) {
  return identities_match(contact_identity(contact), contact_identity(customer));
}

std::string vehicle_identity(const Json& vehicle) {
  std::string vin = text_of(vehicle, "vin");
  if (!vin.empty()) return vin;
  std::string label = text_of(vehicle, "label");
  if (!label.empty()) return label;
  // Vehicles with neither VIN nor label all get this identity, so one customer holds them as a
  // single entry.
  return "vehicle";
}

Json customer_job(const Json& rec, const std::string& vin) {
  std::string status = text_of(rec, "status");
  const Json& pieces = member(rec, "pieces");
  // A missing total is stored as 0, while `used_ft` and `created` are passed on as they are, null
  // included.
  const Json& total = member(rec, "total");
  return Json{{"id", member(rec, "id")},
              {"created", member(rec, "created")},
              {"status", status.empty() ? std::string("draft") : status},
              {"vehicle", text_of(rec, "vehicle")},
              {"vin", vin},
              {"film", text_of(rec, "film")},
              {"pieces", pieces.is_array() ? pieces : Json::array()},
              {"used_ft", member(rec, "used_ft")},
              {"total", total.is_null() ? Json(0) : total},
              {"estimate_id", member(rec, "id")}};
}

Json& apply_customer_discount_fields(Json& c, const Json& payload) {
  if (!c.is_object() || !payload.is_object()) return c;
  for (const char* key : {"discount_percent", "discount_amount"})
    if (has_member(payload, key)) c[key] = discount_value(member(payload, key));
  return c;
}

std::string now_utc_iso() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r gives UTC, which the fixed "+00:00" relies on. tm_year counts from 1900 and tm_mon
  // from 0, so 125 and 2 print as "2025-03".
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}+00:00", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vm
