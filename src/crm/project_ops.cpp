/*
 * Keeps the estimate and price book operations in two function-local slots that the setters fill
 * and the getters hand out by reference; a slot lacking a needed function counts as not there, and
 * its getter throws.
 */
#include "crm/project_ops.h"

#include "app_shell/errors.h"

namespace vm {
namespace {

// Set at registration, before the server starts; read-only afterwards.
ProjectEstimateOps& estimate_slot() {
  static ProjectEstimateOps ops;
  return ops;
}
ProjectPricingOps& pricing_slot() {
  static ProjectPricingOps ops;
  return ops;
}

}  // namespace

void set_project_estimate_ops(ProjectEstimateOps ops) { estimate_slot() = std::move(ops); }
void set_project_pricing_ops(ProjectPricingOps ops) { pricing_slot() = std::move(ops); }

bool have_project_estimate_ops() {
  const ProjectEstimateOps& ops = estimate_slot();
  // One unset function refuses the whole set, so a caller past this check can use all five.
  return ops.load && ops.persist && ops.current && ops.index_ids && ops.summary;
}

const ProjectEstimateOps& project_estimate_ops() {
  if (!have_project_estimate_ops())
    throw UserError("Estimates are not part of this build of Vellumark.");
  return estimate_slot();
}

const ProjectPricingOps& project_pricing_ops() {
  const ProjectPricingOps& ops = pricing_slot();
  if (!ops.packages || !ops.roll_for_technology)
    throw UserError("The price book is not part of this build of Vellumark.");
  return ops;
}

}  // namespace vm
