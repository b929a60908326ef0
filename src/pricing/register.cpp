#include "pricing/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "pricing/packages.h"
#include "pricing/price_book.h"
#include "pricing/pricing_routes.h"

namespace vm {

void register_pricing() {
  register_pricing_routes();
  register_labor_routes();
  register_startup_step(StartupPhase::stores, 15, "packages", load_packages);
  register_state_fields({{35, "packages"}, {38, "price_book"}}, [](const StateLock& lock) {
    return Json{{"packages", pricing_state(lock).packages}, {"price_book", price_book(lock)}};
  });
}

}  // namespace vm
