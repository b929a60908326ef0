/*
 * Serves two POST routes that open and close native windows for single invoices. Opening loads the
 * estimate, makes it the current one and copies its contact and vehicle into shared state under
 * one lock, then releases the lock before asking for the window. The reply joins the window's
 * outcome with the page address, record, summary and branding.
 */
#include "app/window_routes.h"

#include "app/native_window.h"
#include "app_shell/router.h"
#include "app_shell/state.h"
#include "crm/crm_state.h"
#include "invoices/branding.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"
#include "invoices/records.h"
#include "kits/job_state.h"
#include "core/text.h"

namespace vm {
namespace {

// An id of only spaces counts as missing, and estimate_id is read instead.
std::string requested_id(const Json& payload) {
  std::string id = as_text(member(payload, "id"));
  if (trim(id).empty()) id = as_text(member(payload, "estimate_id"));
  return id;
}

}  // namespace

Json open_native_invoice_window(const std::string& est_id_in) {
  const std::string est_id = trim(est_id_in);
  if (est_id.empty()) return Json{{"ok", false}, {"error", "Invoice id required."}, {"native", false}};
  // Holds copies taken under the lock, so the reply can be completed after its release.
  Json common = Json::object();
  std::string title = "Invoice \u00b7 " + est_id;
  {
    StateLock lock = lock_state();
    Json rec = load_estimate_record(lock, est_id);
    if (!rec.is_object())
      return Json{{"ok", false}, {"error", "Invoice not found."}, {"native", false}};
    set_current_estimate(lock, rec);
    const Json& contact = member(rec, "contact");
    if (contact.is_object()) {
      JobContact& job_contact = crm_state(lock).contact;
      for (const char* key : JobContact::FIELDS) {
        const Json& v = member(contact, key);
        // A null field keeps the contact's present value, whereas an empty string replaces it.
        if (v.is_null()) continue;
        if (std::string* field = job_contact.field(key)) *field = as_text(v);
      }
    }
    std::string vehicle = as_text(member(rec, "vehicle"));
    if (!vehicle.empty()) current_job(lock).vehicle = vehicle;
    std::string cust = trim(as_text(member(rec, "customer")));
    if (cust.empty() && contact.is_object()) cust = trim(customer_name(contact));
    // Customer Ann on estimate E7 gives "Invoice · Ann · E7"; without a name the title stays
    // "Invoice · E7".
    if (!cust.empty()) title = "Invoice \u00b7 " + cust + " \u00b7 " + est_id;
    common["url"] = _invoice_window_url(est_id);
    common["estimate"] = rec;
    common["invoice"] = _invoice_summary(rec);
    common["branding"] = invoice_branding(lock).to_json();
  }
  // Unlocked from here: the window work waits for the main thread, which may itself need the
  // state (a menu action) before it gets to it.
  InvoiceWindowResult w = show_invoice_window(est_id, title);
  Json reply{{"ok", true}};
  // Having no native window is not a failure: ok stays true, the route answers 200, and fallback
  // tells the client to use the full page.
  if (!w.native) {
    reply["native"] = false;
    reply["fallback"] = "fullpage";
    if (!w.error.empty()) reply["error"] = w.error;
  } else {
    reply["native"] = true;
    if (w.reused) reply["reused"] = true;
  }
  for (auto& [k, v] : common.items()) reply[k] = v;
  return reply;
}

Json close_native_invoice_window(const std::string& est_id) {
  std::vector<std::string> closed = close_invoice_windows(est_id);
  Json ids = Json::array();
  for (const auto& id : closed) ids.push_back(id);
  // With no window to close, ok is still true and native is false.
  return Json{{"ok", true}, {"closed", ids}, {"native", !closed.empty()}};
}

void register_window_routes() {
  Router& r = router();
  r.post("/api/window/invoice", [](const Request& req) {
    // A missing id and an unknown invoice both answer 400.
    Json reply = open_native_invoice_window(requested_id(req.payload));
    return json_reply(reply.value("ok", false) ? 200 : 400, reply);
  });
  r.post("/api/window/invoice/close", [](const Request& req) {
    return json_reply(200, close_native_invoice_window(requested_id(req.payload)));
  });
}

}  // namespace vm
