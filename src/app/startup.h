// The start-up sequence: folders, stores, the demo seed, the kit catalog, the empty job.
#pragma once

#include <filesystem>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// Chooses ROOT, STATIC and OUTPUT for this run (environment overrides first) and creates
// OUTPUT and OUTPUT/estimates. Throws when the data folder cannot be created.
void fix_folders();

// Loads every store in its fixed order, then the kit catalog, then leaves the job empty.
void load_samples(const StateLock&);
void load_persistent(const StateLock&);

// Copies ROOT/demo_seed into an empty data folder, once; true when it copied.
bool seed_demo_if_empty();
bool _shop_data_is_empty();
std::filesystem::path _demo_seed_dir();

}  // namespace vm
