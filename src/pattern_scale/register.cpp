/*
 * Queues load_pattern_calibrations to run as step 5 of the after_seed phase at start-up.
 */
#include "pattern_scale/register.h"

#include "app_shell/startup_steps.h"
#include "pattern_scale/calibration.h"

namespace vm {

void register_pattern_scale() {
  register_startup_step(StartupPhase::after_seed, 5, "pattern_calibrations",
                        load_pattern_calibrations);
}

}  // namespace vm
