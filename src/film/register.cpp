#include "film/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "app_shell/state.h"
#include "film/catalog_routes.h"
#include "film/film_catalog.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "film/rolls_routes.h"
#include "kits/nest_fields.h"

namespace vm {

void register_film() {
  register_catalog_routes();
  register_roll_routes();
  register_startup_step(StartupPhase::after_seed, 6, "film catalog", load_film_catalog);
  register_startup_step(StartupPhase::after_seed, 7, "rolls", load_rolls);
  register_state_fields(
      {"inventory", "rolls", "active_roll", "film_catalog", "film_technologies", "job_cost"}, [] {
        Json& s = STATE();
        return Json{{"inventory", s["inventory"]},
                    {"rolls", s["rolls"]},
                    {"active_roll", active_roll_value()},
                    {"film_catalog", s["film_catalog"]},
                    {"film_technologies", film_technologies(true)},
                    {"job_cost", job_cost()}};
      });
  // Runs under the state lock, inside nest_fields().
  add_nest_fields_extension([](Json& f) {
    f["job_cost"] = job_cost();
    f["inventory"] = STATE()["inventory"];
    f["rolls"] = STATE()["rolls"];
    f["active_roll"] = active_roll_value();
  });
}

}  // namespace vm
