// Where the pattern check meets the program's own update check. The module that updates the
// program registers its check here; without one the status is read from the pattern feed's
// manifest alone (it never fetches the program's own `version.json`).
//
// Thread rule: the check runs without the state lock (it may go to the network).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.h"

namespace vm {

struct AppCheckArgs {
  std::string app_version;            // the running program's version
  std::filesystem::path data_dir;     // the shop's data folder
  bool is_mac = false;
  bool is_windows = false;
  std::string custom_feed;            // the setting `update_url`, trimmed
  const Json* manifest = nullptr;     // the manifest already fetched, or nullptr: fetch your own
};

// The status, an object with at least `available` (true/false), `remote_version`,
// `download_url`, `notes`, `whats_new` and `whats_coming`. May throw; the caller reports it.
using AppUpdateCheck = std::function<Json(const AppCheckArgs&)>;

// Registers the program's update check (at registration, before the server starts).
void set_app_update_check(AppUpdateCheck check);

// The registered check, or the manifest's reading: `available` when the manifest lists a newer
// program version than the running one.
Json run_app_update_check(const AppCheckArgs& args);

}  // namespace vm
