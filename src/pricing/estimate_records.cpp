/*
 * Keeps one process-wide table of estimate functions, which set_estimate_record_ops fills and
 * estimate_record_ops hands out by reference; registration must come first, or the getter throws
 * UserError for the functions it checks.
 */
#include "pricing/estimate_records.h"

#include "app_shell/errors.h"

namespace vm {
namespace {

// Set at registration, before the server starts; read-only afterwards.
EstimateRecordOps& ops_slot() {
  static EstimateRecordOps ops;
  return ops;
}

}  // namespace

void set_estimate_record_ops(EstimateRecordOps ops) { ops_slot() = std::move(ops); }

const EstimateRecordOps& estimate_record_ops() {
  const EstimateRecordOps& ops = ops_slot();
  if (!ops.new_id || !ops.persist || !ops.store_plain || !ops.current || !ops.summary ||
      !ops.standard_terms || !ops.payment_link)
    throw UserError("Estimates are not part of this build of Vellumark.");
  return ops;
}

}  // namespace vm
