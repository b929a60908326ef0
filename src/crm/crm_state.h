// The shop's people and jobs: the customer list, projects, inspections and technicians (each
// a list of open records kept in its own file), and the current job's contact and decoded
// vehicle (never stored: every launch starts with no customer).
#pragma once

#include <array>
#include <set>
#include <cstdint>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The current job's customer contact: the seven contact fields (text), and the further keys it
// carries once a stored customer was copied into it (`id`, `notes`, the discounts, ...).
struct JobContact {
  std::string first, last, business, email, phone, address, vin;
  Json extra = Json::object();  // keys other than the seven, in their order

  static constexpr std::array<const char*, 7> FIELDS = {"first", "last",    "business", "email",
                                                        "phone", "address", "vin"};
  // The seven fields, then the further keys.
  Json to_json() const;
  // Sets the seven fields from the object's text values (a missing key gives ""); the further
  // keys stay.
  void assign_from(const Json& obj);
  // Becomes exactly the seven fields of `obj` (missing ones ""): the further keys go.
  void assign_fields(const Json& obj);
  // Becomes a copy of the whole record: the seven fields as text, every other key as it is.
  void assign_record(const Json& rec);
  // The `id` it carries as text, or "".
  std::string id() const;
  std::string* field(std::string_view name);
};

// The searched text of every customer in one string, so that a search over thousands of
// customers is one pass over contiguous memory. Built by the first search after a change.
struct CustomerSearchIndex {
  uint64_t revision = ~uint64_t{0};  // the customers_revision it was built from
  std::string text;                  // each searched field lower-cased, each ended by SEPARATOR
  std::vector<size_t> starts;        // where each stored record's fields begin in `text`
  static constexpr char SEPARATOR = '\x1f';
};

struct CrmState {
  JobContact contact;
  std::string customer_id;  // id of the chosen Customer; "" until one is chosen
  // The last VIN decoding result (a DecodedVehicle in its reply form), {} until one is decoded.
  Json decoded_vehicle = Json::object();
  Json customers = Json::array();  // Customer records (crm/customer.h), in stored order
  // Counts the changes of `customers`. Every change of the list ends with save_customers, which
  // counts it (the search index follows it).
  uint64_t customers_revision = 0;
  CustomerSearchIndex search_index;
  Json projects = Json::array();     // Project records (crm/projects.h), newest first
  // Project ids handed out by this process: never handed out again, even when the record
  // did not reach the file.
  std::set<std::string> reserved_project_ids;
  Json inspections = Json::array();  // Inspection records
  Json techs = Json::array();        // Tech records
};

CrmState& crm_state(const StateLock&);

// Start-up: customers.json, projects.json, inspections.json and techs.json (each a list, else
// empty).
void load_crm_stores(const StateLock&);
// Start-up: ids for customer records without one (the file is written only then) and the list
// fields every record has.
void complete_customers(const StateLock&);

// Each list written whole to its file. Throw on a failed write. Every change of the customer
// list ends with save_customers.
void save_customers(const StateLock&);
void save_projects(const StateLock&);
void save_inspections(const StateLock&);

}  // namespace vm
