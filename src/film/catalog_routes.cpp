#include "film/catalog_routes.h"

#include "app_shell/router.h"
#include "app_shell/state.h"
#include "film/catalog_edits.h"
#include "film/film_catalog.h"

namespace vm {
namespace {

Reply catalog_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, catalog_payload());
}

Reply catalog_custom_route(const Request& req) {
  StateLock lock = lock_state();
  Json film = add_custom_film(req.payload);
  Json out = catalog_payload();
  out["film"] = film;
  return json_reply(200, out);
}

Reply catalog_update_route(const Request& req) {
  StateLock lock = lock_state();
  update_catalog_row(req.payload);
  return json_reply(200, catalog_payload());
}

// ok, technologies, then the catalog payload (whose own technologies key is the same list).
Reply technologies_reply() {
  Json out{{"ok", true}, {"technologies", film_technologies(true)}};
  Json payload = catalog_payload();
  for (auto& [k, v] : payload.items()) out[k] = v;
  return json_reply(200, out);
}

Reply not_found(const FilmNotFoundError& e) {
  return json_reply(404, Json{{"ok", false}, {"error", e.what()}});
}

Reply technologies_save_route(const Request& req) {
  StateLock lock = lock_state();
  try {
    save_technology(req.payload);
  } catch (const FilmNotFoundError& e) {
    return not_found(e);
  }
  return technologies_reply();
}

Reply technologies_delete_route(const Request& req) {
  StateLock lock = lock_state();
  try {
    delete_technology(req.payload.is_object() ? req.payload.value("id", Json()) : Json());
  } catch (const FilmNotFoundError& e) {
    return not_found(e);
  }
  return technologies_reply();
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
