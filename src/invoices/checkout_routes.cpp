// POST /api/estimate/checkout: the card payment page of a record.
#include "app_shell/router.h"
#include "core/numbers.h"
#include "core/text.h"
#include "invoices/checkout.h"
#include "invoices/estimate_store.h"
#include "invoices/invoices_routes.h"

namespace vm {
namespace {

// The record a request names: the stored record of `id` (or `estimate_id`), else the body's
// `estimate`, else the current estimate. An id that names no stored record never falls back to
// another record's page: only the current estimate with that very id stands in for it.
Json checkout_record(const StateLock& lock, const Json& body) {
  std::string id = trim(as_text(member(body, "id")));
  if (id.empty()) id = trim(as_text(member(body, "estimate_id")));
  if (!id.empty()) {
    Json stored = load_estimate_record(lock, id);
    if (stored.is_object()) return stored;
  }
  const Json& given = member(body, "estimate");
  if (given.is_object()) return given;
  const Json& current = current_estimate(lock);
  if (!current.is_object()) return Json();
  if (!id.empty() && trim(as_text(member(current, "id"))) != id) return Json();
  return current;
}

// JSON true, a non-zero number, or "true", "1", "yes" (any case).
bool yes(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  std::string t = lower(trim(as_text(v)));
  return t == "true" || t == "1" || t == "yes";
}

Reply checkout_route(const Request& req) {
  const Json& body = req.payload.is_object() ? req.payload : Json::object();
  Json rec = with_state([&](const StateLock& lock) { return checkout_record(lock, body); });
  if (!rec.is_object())
    return json_reply(404, Json{{"ok", false}, {"error", "Estimate not found."}});
  // A total given here prices this request only; the stored record is not changed.
  const Json& total = member(body, "total");
  if (!total.is_null() && !(total.is_string() && trim(total.get<std::string>()).empty()))
    if (auto t = read_number(total)) rec["total"] = *t;
  bool force_new = yes(member(body, "force_new")) || yes(member(body, "refresh"));
  Json result = create_shop_estimate_checkout_session(rec, force_new);
  return json_reply(truthy(member(result, "ok")) ? 200 : 400, result);
}

}  // namespace

void register_checkout_routes() { router().post("/api/estimate/checkout", checkout_route); }

}  // namespace vm
