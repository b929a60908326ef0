// The estimate editor's save: the body's keys applied to the current (or named) record.
#pragma once

#include "core/json.h"
#include "invoices/estimate_store.h"

namespace vm {

// Applies the keys present in `body` to the record, recomputes the totals and persists it.
// 400 "No estimate yet." when there is no record to edit.
OpReply save_estimate_from_editor(const StateLock&, const Json& body);

}  // namespace vm
