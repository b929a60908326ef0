/*
 * Hooks the cloud code into the program's registries: routes, start-up steps, a state field,
 * settings and portal hooks, and the retry watcher. The callbacks given a StateLock run under the
 * caller's lock, while the two push hooks lock for themselves and must be called without it.
 */
#include "cloud/register.h"

#include "app_shell/background_work.h"
#include "app_shell/router.h"
#include "app_shell/settings_update.h"
#include "app_shell/startup_steps.h"
#include "cloud/cloud_api.h"
#include "cloud/pattern_requests.h"
#include "cloud/portal.h"
#include "crm/project_portal.h"

namespace vm {

void register_cloud_routes();

void register_cloud() {
  register_cloud_routes();
  // The returned list is dropped; the load matters because it also sets the merged list in memory.
  register_startup_step(StartupPhase::after_seed, 8, "pattern requests",
                        [](const StateLock& lock) { load_pattern_requests(lock); });
  register_startup_step(StartupPhase::after_settings, 13, "cloud settings",
                        [](const StateLock& lock) { load_cloud_settings(lock); });
  register_state_fields({{42, "pattern_requests"}}, [](const StateLock& lock) {
    return Json{{"pattern_requests", load_pattern_requests(lock)}};
  });
  settings_room_hooks().cloud_public = [](const StateLock& lock) { return cloud_public(lock); };
  ProjectPortalHooks hooks;
  hooks.configured = [](const StateLock& lock) {
    return cloud_connection(lock).usable() && truthy(settings_cloud_public(lock)["portal_configured"]);
  };
  hooks.push_progress = project_push_progress;
  hooks.push_inspection = project_push_inspection;
  set_project_portal_hooks(std::move(hooks));
  register_background_work("pattern-cloud-retry", [] { start_pattern_cloud_retry_watcher(); },
                           stop_pattern_cloud_retry_watcher);
}

}  // namespace vm
