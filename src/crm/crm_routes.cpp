/*
 * Answers the requests for customers, the job's contact and VIN decoding. Each handler reads its
 * values from the payload or query, holds the state lock while it works on the lists, and builds
 * its JSON reply before the lock goes. Ids are trimmed and checked before the lock is taken, so an
 * empty delete request never waits for it. The work on the records themselves is done by the
 * functions of crm/customers.h.
 */
#include "crm/crm_routes.h"

#include <set>

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "crm/customers.h"
#include "crm/vin_decode.h"

namespace vm {
namespace {

Json refusal(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

// Copies the records while the caller still holds the lock: the pointers lead into the stored list
// and mean nothing once another request may change it.
Json records(const std::vector<const Json*>& found) {
  Json out = Json::array();
  for (const Json* c : found) out.push_back(*c);
  return out;
}

// GET /api/crm?q=
Reply crm_list_route(const Request& req) {
  std::string q = req.param("q");
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true}, {"customers", records(crm_search(lock, q))}});
}

Reply crm_save_route(const Request& req) {
  StateLock lock = lock_state();
  Json saved = save_customer_record(lock, req.payload);
  return json_reply(
      200, Json{{"ok", true}, {"customer", saved}, {"customers", crm_state(lock).customers}});
}

Reply crm_delete_route(const Request& req) {
  std::string id = trim(as_text(member(req.payload, "id")));
  if (id.empty()) return json_reply(400, refusal("Customer ID is required."));
  StateLock lock = lock_state();
  if (delete_customer(lock, id) == 0) return json_reply(404, refusal("Customer not found."));
  return json_reply(200, Json{{"ok", true}, {"deleted", id}});
}

Reply crm_delete_bulk_route(const Request& req) {
  const Json& given = member(req.payload, "ids");
  // A value that does not count as true becomes an empty list and so ends in the second refusal
  // below; the first is for set values of another type.
  const Json ids = truthy(given) ? given : Json::array();
  if (!ids.is_array()) return json_reply(400, refusal("ids must be a list."));
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const auto& v : ids) {
    std::string id = trim(as_text(v));
    // Keeps the first of equal ids in the order given: [" a", "a", ""] leaves just "a". That order
    // is also the order of `missing` in the reply.
    if (!id.empty() && seen.insert(id).second) wanted.push_back(id);
  }
  if (wanted.empty()) return json_reply(400, refusal("At least one customer ID is required."));
  StateLock lock = lock_state();
  BulkDelete out = delete_customers(lock, wanted);
  // Taken before the moves below, after which the vector may be empty. It counts removed records,
  // so two records sharing one id count as 2.
  const size_t count = out.deleted.size();
  return json_reply(200, Json{{"ok", true},
                              {"deleted", std::move(out.deleted)},
                              {"missing", std::move(out.missing)},
                              {"count", count}});
}

// Prepare (locked), ask the service (unlocked), commit (locked): a slow service never holds
// up the shop's other requests, and a failed decode changes nothing.
Reply vin_decode_route(const Request& req) {
  const std::string vin = as_text(member(req.payload, "vin"));
  const std::string modelyear = as_text(member(req.payload, "modelyear"));
  const std::string customer_id = trim(as_text(member(req.payload, "customer_id")));
  VinDecodeCall call = with_state([](const StateLock& lock) { return vin_decode_call(lock); });
  Json vehicle = decode_vin(call, vin, modelyear).to_json();

  // Other requests may have changed the list during the decoding, so the customer is looked up
  // only now, under this second lock.
  StateLock lock = lock_state();
  Json customer = apply_decoded_vehicle(lock, vehicle, customer_id);
  const CrmState& s = crm_state(lock);
  Json reply{{"ok", true}, {"vehicle", vehicle}, {"customer", s.contact.to_json()}};
  // Null comes back when no customer id was sent or no record has it (one deleted during the
  // decoding, say). The decoded VIN is then in the job's contact only, and the reply leaves these
  // three keys out.
  if (customer.is_object()) {
    reply["customer_record"] = customer;
    reply["customer_id"] = s.customer_id;
    reply["customers"] = s.customers;
  }
  return json_reply(200, reply);
}

Reply customer_route(const Request& req) {
  StateLock lock = lock_state();
  Json rec = set_job_customer(lock, req.payload);
  // Read after the call, so the reply shows the contact and customer id it has just set.
  const CrmState& s = crm_state(lock);
  return json_reply(200, Json{{"ok", true},
                              {"customer", s.contact.to_json()},
                              {"customer_record", rec},
                              {"customer_id", s.customer_id},
                              {"customers", s.customers}});
}

}  // namespace

void register_crm_routes() {
  router().get("/api/crm", crm_list_route);            // ?q=
  router().post("/api/crm/save", crm_save_route);      // id, contact fields, notes, discounts
  router().post("/api/crm/delete", crm_delete_route);  // id
  router().post("/api/crm/delete-bulk", crm_delete_bulk_route);  // ids
  router().post("/api/vin-decode", vin_decode_route);            // vin, modelyear, customer_id
  router().post("/api/customer", customer_route);                // the job's contact form
}

}  // namespace vm
