/*
 * Serves the film catalog and its edits over HTTP. A handler takes the state lock first and holds
 * it until the reply is built, so the edit and the catalog sent back belong together. The edits
 * come from catalog_edits and the reply data from catalog_payload, which reloads and merges after
 * the change.
 */
#include "film/catalog_routes.h"

#include "app_shell/router.h"
#include "app_shell/state.h"
#include "film/catalog_edits.h"
#include "film/film_catalog.h"

namespace vm {
namespace {

Reply catalog_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, catalog_payload(lock));
}

Reply catalog_custom_route(const Request& req) {
  StateLock lock = lock_state();
  // The film must be added before the payload is built, or the reply would lack its row.
  Json film = add_custom_film(lock, req.payload);
  Json out = catalog_payload(lock);
  out["film"] = film;
  return json_reply(200, out);
}

Reply catalog_update_route(const Request& req) {
  StateLock lock = lock_state();
  update_catalog_row(lock, req.payload);
  return json_reply(200, catalog_payload(lock));
}

// ok, technologies, then the catalog payload (whose own technologies key is the same list).
Reply technologies_reply(const StateLock& lock) {
  // Passing true lists inactive technologies too, so they can be shown and switched on again.
  Json out{{"ok", true}, {"technologies", film_technologies(lock, true)}};
  Json payload = catalog_payload(lock);
  for (auto& [k, v] : payload.items()) out[k] = v;
  return json_reply(200, out);
}

Reply not_found(const FilmNotFoundError& e) {
  return json_reply(404, Json{{"ok", false}, {"error", e.what()}});
}

Reply technologies_save_route(const Request& req) {
  StateLock lock = lock_state();
  try {
    save_technology(lock, req.payload);
  } catch (const FilmNotFoundError& e) {
    return not_found(e);
  }
  return technologies_reply(lock);
}

Reply technologies_delete_route(const Request& req) {
  StateLock lock = lock_state();
  try {
    // value() throws on anything but an object, so a payload of another kind is passed on as a
    // null id.
    delete_technology(lock, req.payload.is_object() ? req.payload.value("id", Json()) : Json());
  } catch (const FilmNotFoundError& e) {
    return not_found(e);
  }
  return technologies_reply(lock);
}

}  // namespace

void register_catalog_routes() {
  router().get("/api/catalog", catalog_route);
  router().post("/api/catalog/custom", catalog_custom_route);
  router().post("/api/catalog/update", catalog_update_route);
  router().post("/api/technologies/save", technologies_save_route);
  router().post("/api/technologies/delete", technologies_delete_route);
}

}  // namespace vm
