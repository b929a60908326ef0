#include "plotter/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/settings.h"

namespace vm {

void register_plotter() {
  register_plotter_routes();
  register_startup_step(StartupPhase::after_seed, 9, "plotter", [](const StateLock& lock) {
    load_plotter_settings(lock);
    // A new start (a new data folder, another scheduler) shares no reading of the last one.
    refresh_plotter_status();
  });
  // Not under the state lock: the payload may run or wait for a status reading (it reads the
  // settings under a short lock of its own).
  register_unlocked_state_fields({{2, "printer"},
                                  {3, "plotter_connected"},
                                  {4, "plotter_checking"},
                                  {5, "plotter_state"},
                                  {6, "plotter_detail"},
                                  {7, "plotter"},
                                  {8, "queues"}},
                                 [] {
                                   Json p = plotter_payload();
                                   return Json{{"printer", p["printer"]},
                                               {"plotter_connected", p["plotter_connected"]},
                                               {"plotter_checking", p["plotter_checking"]},
                                               {"plotter_state", p["plotter_state"]},
                                               {"plotter_detail", p["plotter_detail"]},
                                               {"plotter", p["plotter"]},
                                               {"queues", p["queues"]}};
                                 });
}

}  // namespace vm
