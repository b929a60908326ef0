/*
 * Registers the os, app_version and settings state fields, then the settings routes and the hooks
 * that settings updates call.
 */
#include "app/shell_fields.h"

#include "app/settings_wiring.h"
#include "app_shell/router.h"
#include "app_shell/settings_routes.h"
#include "app_shell/settings_update.h"
#include "app_shell/state.h"

namespace vm {

void register_shell_fields() {
  // Neither value depends on shared state, so this provider is registered without the lock.
  register_unlocked_state_fields({{1, "os"}, {13, "app_version"}}, [] {
    return Json{{"os", platform_name()}, {"app_version", APP_VERSION}};
  });
  // The public view: secret values are never sent.
  register_state_fields({{29, "settings"}}, [](const StateLock& lock) {
    return Json{{"settings", settings_public(lock)}};
  });
  register_settings_routes();
  wire_settings_hooks();
}

}  // namespace vm
