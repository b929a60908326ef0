// What quotes need of the estimate records. The records live in the estimates room, which sits
// above pricing (its cut writer asks pricing for the discount line); that room hands these
// operations over when it registers. All of them run under the caller's hold of the state lock.
#pragma once

#include <functional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct EstimateRecordOps {
  // A new record id, reserved ("EST-YYYYMMDD-HHMMSS", with microseconds when taken).
  std::function<std::string(const StateLock&)> new_id;
  // Normalises and stores the record with its document, makes it current, indexes it; gives
  // the stored record. Throws on failure.
  std::function<Json(const StateLock&, Json)> persist;
  // The fallback when persisting fails: the record's JSON file alone, made current and indexed
  // (a failing index is ignored). Throws when the file cannot be written.
  std::function<void(const StateLock&, const Json&)> store_plain;
  // The current estimate, or null.
  std::function<Json(const StateLock&)> current;
  // subtotal -> discount -> tax -> total, the editor's rule (tax follows a non-zero rate).
  std::function<void(Json&)> apply_totals;
  // The record's index row.
  std::function<Json(const Json&)> summary;
  // The "standard" terms text and the shop's payment link of a new document.
  std::function<std::string(const StateLock&)> standard_terms;
  std::function<std::string(const StateLock&)> payment_link;
};

// Set once at start-up by the estimates room.
void set_estimate_record_ops(EstimateRecordOps ops);
// Throws UserError when no estimates room is part of this build.
const EstimateRecordOps& estimate_record_ops();

}  // namespace vm
