// The program's own update: is a newer build published, download its installer into the data
// folder, and start the installer on request. Knows nothing of the shop: callers pass what it
// needs in AppUpdateEnv.
//
// The download is checked before it is kept: only https addresses, on the feed's own host or a
// host the shop allows, the file name made here (never taken from the address), at most
// MAX_DOWNLOAD_BYTES, and the bytes must match the SHA-256 the manifest publishes for the picked
// download. The file is checked against that checksum again before it is ever opened.
//
// Thread rule: every call here may block on the network or a process; never hold the state
// lock around them. The state file has a mutex of its own (pending.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app_update/manifest.h"
#include "core/json.h"

namespace vm::app_update {

// The largest installer taken, in bytes; a longer one is refused, never cut.
inline constexpr size_t MAX_DOWNLOAD_BYTES = 400'000'000;

struct AppUpdateEnv {
  std::string local_version;         // the running program's version
  std::filesystem::path output_dir;  // the shop's data folder
  SystemKind system = SystemKind::linux_desktop;
  std::string custom_feed;                 // the shop's `update_url`, trimmed ("" = built-in)
  std::string version_feed;                // the built-in version.json (its sibling latest.json)
  std::filesystem::path trust_file;        // certificates to trust, "" = the system's store
  std::vector<std::string> allowed_hosts;  // download hosts besides the feed's own (lower case)
  size_t max_download_bytes = MAX_DOWNLOAD_BYTES;  // a longer installer is refused
};

// The manifest addresses in order: the custom feed and its sibling, else the built-in
// version.json and latest.json.
std::vector<std::string> feed_urls(const AppUpdateEnv& env);

// The status: `ok`, `configured`, `available`, `local_version`, `remote_version`, `notes`,
// `whats_new`, `whats_coming`, `download_url`, `message`, `cloud_ready`, `pending`, `feed_url`,
// then `install_hint` and `checksum_published`. `founder_feed_data` is a manifest the caller
// already fetched (used when it names a version or a download for this system).
Json check_app_update(const AppUpdateEnv& env, const Json* founder_feed_data = nullptr);

// Downloads the installer (`url` and `version` from the shop, both optional: the feed's by
// default) into pending_app_update/ and records it as pending. Failures are replies with `ok`
// false; a refused download leaves no file and the previous pending state as it was.
Json download_app_update(const AppUpdateEnv& env, const std::string& url,
                         const std::string& version);

// Opens the pending installer for the shop to finish (macOS: quit-and-install).
Json open_pending_installer(const AppUpdateEnv& env);
// Install on request: macOS quit-and-install; elsewhere the installer opened as above.
Json install_on_restart(const AppUpdateEnv& env);
// Forgets the pending download ({} as the state); the file stays.
Json clear_pending(const AppUpdateEnv& env);

// The download under way, for the front end to poll: {running, bytes, total_bytes, version,
// ok (null until one ended), message}.
Json download_progress();
// Back to nothing run yet (tests and start-up).
void reset_download_progress();

}  // namespace vm::app_update
