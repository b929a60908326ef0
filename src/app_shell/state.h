// The shop state and the one lock that guards it and every store file.
//
// Thread rule: take `StateLock` for reading or changing STATE and for writing any store file.
// Never hold it across an outgoing network call, a process run (lp, lpstat, a browser) or a
// sleep: slow routes prepare under the lock, do their I/O unlocked, then commit under the lock.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace vm {

inline constexpr const char* APP_VERSION = "0.10.72";

// The process-wide lock. Recursive so that an operation that requires the lock may call
// another that also takes it; routes still keep their locked sections short.
std::recursive_mutex& state_mutex();
using StateLock = std::unique_lock<std::recursive_mutex>;
inline StateLock lock_state() { return StateLock(state_mutex()); }

// The shop state record (requires the state lock). Keys and defaults: reset_state().
Json& STATE();

// Puts every STATE key back to its start-up default (requires the state lock).
void reset_state();

// The defaults of the settings record.
Json settings_defaults();

// The folders of this run, fixed once at start-up (read freely afterwards).
struct Paths {
  std::filesystem::path root;      // resources beside the program
  std::filesystem::path static_dir;  // ROOT/static
  std::filesystem::path output;    // the shop's data folder
  bool development = true;         // a run from the source tree
};
const Paths& paths();
void set_paths(Paths p);

// A data-folder file, `OUTPUT/name`.
std::filesystem::path data_file(const std::string& name);

// "Windows", "Mac" or "Linux": the platform the program runs on, or what a test set.
std::string platform_name();
// Tests run the other platforms' logic on Linux by setting this ("" = the real platform).
void set_platform_override(const std::string& name);

}  // namespace vm
