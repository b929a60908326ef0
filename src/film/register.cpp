/*
 * Connects the film code to the rest of the application: routes, start-up steps, the fields of the
 * state reply and those added to nest replies. Both kinds of reply take inventory and rolls from
 * the same cached text, while the job cost is worked out anew for each one.
 */
#include "film/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "core/text.h"
#include "film/catalog_routes.h"
#include "film/film_catalog.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "film/rolls_routes.h"
#include "kits/catalog.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

// The reply text of the documents every /api/state and every nest reply carries, written again
// only after they change (guarded by the state lock: only views and extensions use them).
ReplyFragmentCache& inventory_text() {
  // Created on first use and kept for the life of the program. Each document has its own cache, so
  // a change to the rolls does not disturb the text held for the inventory.
  static ReplyFragmentCache cache;
  return cache;
}
ReplyFragmentCache& rolls_text() {
  static ReplyFragmentCache cache;
  return cache;
}
ReplyFragmentCache& catalog_text() {
  static ReplyFragmentCache cache;
  return cache;
}

}  // namespace

void register_film() {
  register_catalog_routes();
  register_roll_routes();
  register_startup_step(StartupPhase::after_seed, 6, "film catalog", load_film_catalog);
  register_startup_step(StartupPhase::after_seed, 7, "rolls", load_rolls);
  // A kit catalog without a version shows the film catalog's.
  set_catalog_version_fallback([](const StateLock& lock) {
    // Reads the built-in catalog, not the merged one, so the shop's edits do not affect this
    // version. A missing version gives empty text.
    const Json& film = film_catalog_state(lock).builtin;
    return film.is_object() && film.contains("version") ? as_text(film["version"]) : std::string();
  });
  // The names listed here and the keys of the object returned below are the same six; change them
  // together.
  register_state_fields({{20, "inventory"},
                         {21, "rolls"},
                         {22, "active_roll"},
                         {23, "film_catalog"},
                         {24, "film_technologies"},
                         {25, "job_cost"}},
                        [](const StateLock& lock) {
                          const RollsState& r = rolls_state(lock);
                          // film_technologies reads the custom catalog file again on each call,
                          // whereas the film catalog comes from the merged copy in memory.
                          return Json{{"inventory", inventory_text().fragment_of(r.inventory)},
                                      {"rolls", rolls_text().fragment_of(r.rolls)},
                                      {"active_roll", active_roll_value(lock)},
                                      {"film_catalog",
                                       catalog_text().fragment_of(film_catalog_state(lock).merged)},
                                      {"film_technologies", film_technologies(lock, true)},
                                      {"job_cost", job_cost(lock)}};
                        });
  // Nest replies carry only what this extension sets from the film side, so the catalog and
  // technologies are left to the state reply.
  add_nest_fields_extension([](const StateLock& lock, Json& f) {
    f["job_cost"] = job_cost(lock);
    f["inventory"] = inventory_text().fragment_of(rolls_state(lock).inventory);
    f["rolls"] = rolls_text().fragment_of(rolls_state(lock).rolls);
    f["active_roll"] = active_roll_value(lock);
  });
}

}  // namespace vm
