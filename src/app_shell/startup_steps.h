// Start-up steps owned by modules. The sequence's order is fixed: each module registers its
// steps under the phase and step number where they run (requires nothing; called once from
// the module's register function before the start-up runs). Steps run under the state lock.
#pragma once

#include <functional>
#include <string>

#include "app_shell/state.h"

namespace vm {

enum class StartupPhase {
  after_seed,       // 5 calibrations, 6 film catalog, 7 rolls, 8 pattern requests, 9 plotter
  settings_loaded,  // after 10: the settings and their secrets are in memory
  after_settings,   // 12 the terms templates, 13 the cloud settings
  stores,           // 14 customers, projects, inspections, technicians, 15 packages,
                    // 16 customer completion
  after_stores,     // 17 the estimate index, 18 the last estimate
  catalog,          // 19 the kit catalog
  reload_kit,       // a selected kit is reloaded (never at a fresh start)
};

using StartupStep = std::function<void(const StateLock&)>;
void register_startup_step(StartupPhase phase, int step, std::string name, StartupStep fn);
void run_startup_steps(StartupPhase phase, const StateLock& lock);

}  // namespace vm
