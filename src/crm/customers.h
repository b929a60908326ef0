// The shop's customer list: finding and searching customers, the estimate writer's job hook,
// and the edits behind the customer routes. Every function requires the state lock; each one
// that changes the list writes customers.json before it returns (a failed write throws, and the
// list in memory keeps the change).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The first stored customer with this id, or null.
Json* find_customer(const StateLock&, std::string_view id);
// The first stored customer the contact belongs to (_crm_customer_match), or null.
Json* match_customer(const StateLock&, const Json& contact);
// Twelve hex digits that no stored customer has as its id.
std::string new_customer_id(const StateLock&);

// The customers that hold q (trimmed, without letter case) in one of their contact fields or in
// the year, make, model, label or VIN of one of their vehicles; every customer for an empty q.
// The stored records themselves, in stored order (valid until the list next changes).
std::vector<const Json*> crm_search(const StateLock&, std::string_view q);

// The estimate writer's hook, given each new estimate record before it is stored: finds the
// customer of the record's contact (or adds one), records the vehicle once and puts the job at
// the front of the customer's jobs (a job with the record's id is updated instead). A contact
// without identity (say, only a VIN) changes nothing. An empty field of the job's contact never
// blanks what the customer already has.
void upsert_crm_from_job(const StateLock&, const Json& rec);

// POST /api/crm/save: edits the customer the body's `id` names, or adds one (an unknown id is not
// reused); the job's contact follows it when it has no customer id or this one. Returns the
// saved record.
Json save_customer_record(const StateLock&, const Json& body);

// Removes every customer with the id; returns how many went (none: nothing is written).
size_t delete_customer(const StateLock&, const std::string& id);

struct BulkDelete {
  Json deleted = Json::array();  // ids of the removed records, in stored order
  Json missing = Json::array();  // requested ids that matched nothing, in request order
};
// Removes every customer whose id is one of `ids` (non-empty, without repeats); writes the file
// only when something went.
BulkDelete delete_customers(const StateLock&, const std::vector<std::string>& ids);

// POST /api/customer: the job's contact from the body becomes a customer (the one `customer_id`
// names, else the one it matches, else a new one), with its discount fields and, when a VIN is
// known, its vehicle; the job's contact and customer id follow it. Returns the record.
Json set_job_customer(const StateLock&, const Json& body);

// The commit of a VIN decode (`vehicle` is the DecodedVehicle's reply form): it becomes the last
// decoded vehicle and the job contact's VIN. When `customer_id` names a stored customer, the
// vehicle is recorded on it, the job's contact and customer id become that customer's, the file
// is written and the customer is returned; otherwise null and nothing is written.
Json apply_decoded_vehicle(const StateLock&, const Json& vehicle, const std::string& customer_id);

}  // namespace vm
