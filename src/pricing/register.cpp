/*
 * Connects pricing to the rest of the program by handing over callbacks for routes, start-up,
 * projects, kit imports and state fields. Nothing is priced here; the callbacks run later, and
 * those that read state get the lock from their caller.
 */
#include "pricing/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "crm/project_ops.h"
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
  ProjectPricingOps project_ops;
  project_ops.packages = [](const StateLock& lock) { return pricing_state(lock).packages; };
  project_ops.roll_for_technology = [](const StateLock& lock, const std::string& technology) {
    // The roll is copied out, so the caller holds no pointer into the state; no fitting roll
    // becomes null.
    const Json* roll = package_roll_for_technology(lock, technology);
    return roll ? *roll : Json();
  };
  set_project_pricing_ops(std::move(project_ops));
  // A kit import drafts packages for pattern families no package covers yet (failures ignored).
  add_kit_import_extension([](const StateLock& lock, Json& reply) {
    // Must come before the reply is filled, or newly drafted packages would be missing from it.
    auto_sync_packages_from_patterns(lock);
    reply["packages"] = pricing_state(lock).packages;
  });
  register_state_fields({{35, "packages"}, {38, "price_book"}}, [](const StateLock& lock) {
    return Json{{"packages", pricing_state(lock).packages}, {"price_book", price_book(lock)}};
  });
}

}  // namespace vm
