#include "pricing/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "kits/kit_import_routes.h"
#include "pricing/matching.h"
#include "pricing/packages.h"
#include "pricing/price_book.h"
#include "pricing/pricing_routes.h"

namespace vm {

void register_pricing() {
  register_pricing_routes();
  register_labor_routes();
  register_startup_step(StartupPhase::stores, 15, "packages", load_packages);
  // A kit import drafts packages for pattern families no package covers yet (failures ignored).
  add_kit_import_extension([](const StateLock& lock, Json& reply) {
    auto_sync_packages_from_patterns(lock);
    reply["packages"] = pricing_state(lock).packages;
  });
  register_state_fields({{35, "packages"}, {38, "price_book"}}, [](const StateLock& lock) {
    return Json{{"packages", pricing_state(lock).packages}, {"price_book", price_book(lock)}};
  });
}

}  // namespace vm
