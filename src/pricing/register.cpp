#include "pricing/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "pricing/packages.h"

namespace vm {

void register_pricing() {
  register_startup_step(StartupPhase::stores, 15, "packages", load_packages);
  register_state_fields({{35, "packages"}}, [](const StateLock& lock) {
    return Json{{"packages", pricing_state(lock).packages}};
  });
}

}  // namespace vm
