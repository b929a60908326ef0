// Flat-rate service packages (packages.json): a list of open records.
#pragma once

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct PricingState {
  Json packages = Json::array();  // Package records
};

PricingState& pricing_state(const StateLock&);

// The three packages a new shop starts with.
Json default_packages();

// Start-up: packages.json; a missing, broken, non-list or empty list gets the default
// packages, and the file is written.
void load_packages(const StateLock&);

// Writes the package list whole. Throws on a failed write.
void save_packages(const StateLock&);

}  // namespace vm
