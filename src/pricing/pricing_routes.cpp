/*
 * Ties the pricing paths to the functions that do the work. Each handler takes the state lock
 * before it touches shop data and holds it until the reply is built, so the reply shows the state
 * its own change left. Handlers catch nothing: a refusal thrown as UserError passes out to whoever
 * called them.
 */
#include "pricing/pricing_routes.h"

#include "app_shell/router.h"
#include "app_shell/settings_update.h"
#include "core/text.h"
#include "film/job_cost.h"
#include "pricing/matching.h"
#include "pricing/packages.h"
#include "pricing/price_book.h"
#include "pricing/quotes.h"

namespace vm {
namespace {

// A body that is not an object counts as empty.
const Json& body_of(const Request& req) {
  static const Json empty = Json::object();
  return req.payload.is_object() ? req.payload : empty;
}

// Packages go out twice: as short summaries inside price_book and as full records with every
// stored key under packages.
Reply pricing_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true},
                              {"price_book", price_book(lock)},
                              {"packages", pricing_state(lock).packages}});
}

Reply pricing_save_route(const Request& req) {
  const Json& book = member(body_of(req), "price_book");
  StateLock lock = lock_state();
  // Saved in a statement of its own, because the settings and job cost in the reply must be read
  // after the new prices are in place.
  Json saved = save_price_book(lock, book);
  return json_reply(200, Json{{"ok", true},
                              {"price_book", saved},
                              {"settings", settings_public(lock)},
                              {"job_cost", job_cost(lock)}});
}

Reply package_save_route(const Request& req) {
  const Json& record = member(body_of(req), "package");
  StateLock lock = lock_state();
  Json stored = save_package(lock, record);
  return json_reply(
      200, Json{{"ok", true}, {"package", stored}, {"packages", pricing_state(lock).packages}});
}

// A blank or unknown id removes nothing and is still answered with ok and the current list.
Reply package_delete_route(const Request& req) {
  std::string id = trim(as_text(member(body_of(req), "id")));
  StateLock lock = lock_state();
  delete_package(lock, id);
  return json_reply(200, Json{{"ok", true}, {"packages", pricing_state(lock).packages}});
}

Reply sync_from_patterns_route(const Request& req) {
  StateLock lock = lock_state();
  Json result = sync_packages_from_patterns(lock, body_of(req));
  // The result's own ok flag picks the status, and the body is sent either way, so the caller can
  // read the reason in it.
  return json_reply(truthy(member(result, "ok")) ? 200 : 400, result);
}

Reply quote_route(const Request& req) {
  StateLock lock = lock_state();
  return json_reply(200, pricing_quote(lock, body_of(req)));
}

// The status comes from the pricing function along with the body, so a refusal there needs no
// exception.
Reply invoice_route(const Request& req) {
  StateLock lock = lock_state();
  PricingReply r = pricing_create_invoice(lock, body_of(req));
  return json_reply(r.status, r.body);
}

Reply sync_estimate_route(const Request& req) {
  StateLock lock = lock_state();
  PricingReply r = pricing_sync_estimate(lock, body_of(req));
  return json_reply(r.status, r.body);
}

Reply match_route(const Request& req) {
  StateLock lock = lock_state();
  return json_reply(200, pricing_match_selection(lock, body_of(req)));
}

}  // namespace

// Some actions answer on two paths through one handler, so a change to that handler affects both.
void register_pricing_routes() {
  router().get("/api/pricing", pricing_route);
  router().post("/api/pricing/save", pricing_save_route);
  router().post("/api/projects/package-save", package_save_route);
  router().post("/api/projects/package-delete", package_delete_route);
  router().post("/api/pricing/sync-from-patterns", sync_from_patterns_route);
  router().post("/api/pricing/sync-packages-from-patterns", sync_from_patterns_route);
  router().post("/api/pricing/quote", quote_route);
  router().post("/api/pricing/invoice", invoice_route);
  router().post("/api/pricing/create-invoice", invoice_route);
  router().post("/api/pricing/sync-estimate", sync_estimate_route);
  router().post("/api/pricing/sync", sync_estimate_route);
  router().post("/api/pricing/match", match_route);
}

}  // namespace vm
