// The start-up sequence: folders, stores, the demo seed, the kit catalog, the empty job.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <string>

namespace vm {

// Chooses ROOT, STATIC and OUTPUT for this run (environment overrides first) and creates
// OUTPUT and OUTPUT/estimates. Throws when the data folder cannot be created.
void fix_folders();

// Loads every store in its fixed order, then the kit catalog, then leaves the job empty.
// Requires the state lock.
void load_samples();
void load_persistent();

// Copies ROOT/demo_seed into an empty data folder, once; true when it copied.
bool seed_demo_if_empty();
bool _shop_data_is_empty();
std::filesystem::path _demo_seed_dir();

// Store writers of the lists this room owns until their modules take them over
// (require the state lock).
void save_customers();
void save_projects();
void save_packages();
void save_inspections();

// The three packages a new shop starts with.
Json default_packages();

}  // namespace vm
