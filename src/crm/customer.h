// One customer of the list (`Customer`), the vehicles seen for it (`CustomerVehicle`) and the
// jobs written for it (`CustomerJob`), with the identity rules that tie a job's contact to a
// customer. Customers are open records: the readers and writers here work on the stored JSON
// document itself, so keys this version does not know (older `company`, `name`,
// `standing_discount_percent` ...) survive every edit. No state, no lock: pure functions on
// documents.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vm {

// Named access to one stored customer document (an object). A missing or null text field
// reads as "", a missing discount as null.
class Customer {
 public:
  explicit Customer(Json& doc) : doc_(&doc) {}

  Json& doc() { return *doc_; }
  const Json& doc() const { return *doc_; }

  std::string text(std::string_view key) const;
  std::string id() const { return text("id"); }
  std::string first() const { return text("first"); }
  std::string last() const { return text("last"); }
  std::string business() const { return text("business"); }
  std::string email() const { return text("email"); }
  std::string phone() const { return text("phone"); }
  std::string address() const { return text("address"); }
  std::string vin() const { return text("vin"); }
  std::string notes() const { return text("notes"); }
  const Json& discount_percent() const { return member(*doc_, "discount_percent"); }
  const Json& discount_amount() const { return member(*doc_, "discount_amount"); }

  void set(const std::string& key, Json value) { (*doc_)[key] = std::move(value); }
  // The vehicle and job lists, made empty lists first when missing or not lists.
  Json& vehicles();
  Json& jobs();

 private:
  Json* doc_;
};

// The contact keys a customer shares with a job's contact.
inline constexpr std::array<const char*, 7> CONTACT_KEYS = {"first", "last",    "business", "email",
                                                            "phone", "address", "vin"};

// A contact (or a customer) in the form the identity rules compare.
struct ContactIdentity {
  std::string email;         // trimmed, lower-cased
  std::string phone_digits;  // the digits of the phone only
  std::string name;          // first and last, each trimmed and lower-cased, joined by a blank
  std::string business;      // trimmed, lower-cased
};
ContactIdentity contact_identity(const Json& contact);

// The identity key: the e-mail, else the phone digits, else "name|business" when either is
// set, else "" (a contact with only a VIN identifies no customer).
std::string _crm_key(const Json& contact);
// Same e-mail, or same phone digits, or same name with businesses that do not conflict (one
// empty, or both equal), or no name on either side and the same business. Empty values never
// match; the VIN is never compared.
bool identities_match(const ContactIdentity& a, const ContactIdentity& b);
bool _crm_customer_match(const Json& contact, const Json& customer);

// The identity of a vehicle within its customer: its VIN, else its label, else "vehicle".
std::string vehicle_identity(const Json& vehicle);

// The `CustomerJob` of an estimate record, with the VIN the job hook settled on.
Json customer_job(const Json& rec, const std::string& vin);

// Copies `discount_percent` and `discount_amount` from the payload for each key it holds (even
// as null): null or "" store null; any other value is read as a number (unreadable counts as
// 0); a 0 is stored as null. Does nothing unless both are objects.
Json& apply_customer_discount_fields(Json& c, const Json& payload);

// The creation stamp of customers: UTC to the second, "2025-03-01T14:05:09+00:00".
std::string now_utc_iso();

}  // namespace vm
