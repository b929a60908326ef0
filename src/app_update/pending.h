// The downloaded installer waiting to be installed: `app_update_state.json` in the data folder
// ({} when nothing waits) and the folder `pending_app_update/` that holds the files.
//
// Thread rule: reads and writes go through one mutex of this module (never the state lock), so
// a check clearing a stale download and a download writing its state do not interleave.
#pragma once

#include <filesystem>
#include <mutex>

#include "core/json.h"

namespace vm::app_update {

inline constexpr const char* STATE_NAME = "app_update_state.json";
inline constexpr const char* PENDING_DIR = "pending_app_update";

// The module's mutex for the state file.
std::mutex& state_file_mutex();

// The stored state; {} when the file is missing, unreadable or not an object.
Json load_state(const std::filesystem::path& output_dir);
// Writes the state (two-space indentation, final newline), atomically. Throws on failure.
void save_state(const std::filesystem::path& output_dir, const Json& data);
// OUTPUT/pending_app_update, created when missing.
std::filesystem::path pending_dir(const std::filesystem::path& output_dir);

// The state as the front end sees it: `ready` (the file at `path` exists and lies in the
// pending folder), `install_on_restart` (the stored flag and ready), `version`, `path` (when
// ready, else ""), `downloaded_at`.
Json pending_public(const std::filesystem::path& output_dir, const Json& pending);

}  // namespace vm::app_update
