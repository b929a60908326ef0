// The shop's side of the program's own update: reads what the updater needs from the settings
// (under the state lock), then calls it without the lock, and the routes under
// /api/updates/app.
#pragma once

#include "app_shell/state.h"
#include "app_update/app_update.h"

namespace vm {

// What the updater needs, from the settings and the running program (requires the state
// lock): the version, the data folder, the system, `update_url`, `app_update_feed_url` (else
// the maker's), `app_update_download_hosts` and the trust file.
app_update::AppUpdateEnv app_update_env(const StateLock&);

// Registers the routes and the program check that the pattern check calls.
void register_app_update_routes();

}  // namespace vm
