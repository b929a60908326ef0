#include "updates/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "updates/app_update_routes.h"
#include "updates/update_staging.h"
#include "updates/updates_routes.h"
#include "updates/whats_new.h"

namespace vm {

void register_updates() {
  register_updates_routes();
  register_app_update_routes();
  // Downloads a killed run left behind are never applied; clear them before the catalog loads.
  register_startup_step(StartupPhase::catalog, 18, "update_leftovers",
                        [](const StateLock&) { remove_stale_staging(paths().output); });
  register_state_fields({{41, "whats_new"}},
                        [](const StateLock& lock) { return Json{{"whats_new", whats_new_payload(lock)}}; });
}

}  // namespace vm
