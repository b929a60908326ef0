/*
 * Handles the requests that save, re-status or delete a record, rebuild the index, or show the
 * current estimate. The handlers take the state lock, hand the work to the invoices functions and
 * wrap the outcome as a reply. Showing the estimate takes the lock twice, with the card checkout
 * request in between.
 */
#include "invoices/invoices_routes.h"

#include "app_shell/router.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/memory.h"
#include "core/text.h"
#include "invoices/checkout.h"
#include "invoices/estimate_editor.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"

namespace vm {
namespace {

// The trimmed `key`, else (when that is missing or blank) the trimmed `alt`.
std::string body_id(const Request& req, const char* key, const char* alt = nullptr) {
  const Json& p = req.payload;
  // A body that is not an object gives an empty id, which is left to the called function to
  // answer.
  if (!p.is_object()) return "";
  std::string id = p.contains(key) ? trim(as_text(p[key])) : std::string();
  if (id.empty() && alt && p.contains(alt)) id = trim(as_text(p[alt]));
  return id;
}

Reply estimate_save_route(const Request& req) {
  StateLock lock = lock_state();
  OpReply r = save_estimate_from_editor(lock, req.payload);
  return json_reply(r.status, r.body);
}

Reply estimate_latest_route(const Request&) {
  // The lambda returns a copy, so `first` can be used after the lock is released.
  Json first = with_state([](const StateLock& lock) { return current_estimate(lock); });
  std::string first_id = first.is_object() ? trim(as_text(member(first, "id"))) : std::string();
  if (first_id.empty() || !is_bare_name(first_id)) return not_found_reply();
  // The card checkout is asked for without the lock (see estimate_html).
  Json checkout = create_shop_estimate_checkout_session(first);
  StateLock lock = lock_state();
  // The current estimate may have changed or gone while the lock was free, so it is read and
  // checked again. The id becomes part of a file name below, hence the bare-name test.
  const Json& rec = current_estimate(lock);
  std::string id = rec.is_object() ? trim(as_text(rec.value("id", Json()))) : std::string();
  if (id.empty() || !is_bare_name(id)) return not_found_reply();
  std::string html = estimate_html(lock, rec, false, &checkout);
  // The same text is stored as the record's document and sent as the reply.
  atomic_write(estimate_html_path(id), html);
  Reply r = html_reply(200, html);
  // Adds to the document policy that only pages of the same origin may frame the reply.
  r.headers.emplace_back("Content-Security-Policy",
                         std::string(DOCUMENT_CSP) + "; frame-ancestors 'self'");
  return r;
}

Reply invoices_status_route(const Request& req) {
  // The JSON library's value() throws on anything but an object, so other bodies give a null
  // status.
  Json status = req.payload.is_object() ? req.payload.value("status", Json()) : Json();
  StateLock lock = lock_state();
  OpReply r = set_invoice_status(lock, body_id(req, "id"), status);
  return json_reply(r.status, r.body);
}

Reply invoices_delete_route(const Request& req) {
  StateLock lock = lock_state();
  OpReply r = delete_invoice(lock, body_id(req, "id", "estimate_id"));
  return json_reply(r.status, r.body);
}

// The reply lists every row: it is written straight from the rows, without JSON values.
Reply invoices_rebuild_route(const Request&) {
  Reply r;
  {
    // `rows` refers into the state, so the reply text must be finished inside this block. Memory
    // is released only after the lock is.
    StateLock lock = lock_state();
    const InvoiceRows& rows = rebuild_invoice_index(lock);
    estimate_file_changed(lock, "");  // the rebuild rewrites records it normalises
    r.body = "{\"ok\": true, \"count\": " + std::to_string(rows.size()) + ", \"invoices\": ";
    r.body += invoice_rows_reply_text(rows);
    r.body += '}';
  }
  release_free_memory();
  return r;
}

}  // namespace

void register_invoice_routes() {
  router().post("/api/estimate/save", estimate_save_route);
  router().get("/api/estimate/latest", estimate_latest_route);
  router().post("/api/invoices/status", invoices_status_route);
  router().post("/api/invoices/delete", invoices_delete_route);
  router().post("/api/invoices/rebuild", invoices_rebuild_route);
}

}  // namespace vm
