// What the estimates room keeps in memory: the current record, the index rows, the shop's terms
// templates and the ids this process has handed out.
#pragma once

#include <set>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct InvoicesState {
  Json last_estimate;                     // the current EstimateRecord (open), or null
  Json index = Json::array();             // InvoiceSummary rows, newest first
  Json terms_templates = Json::object();  // the shop's saved terms templates
  // Ids handed out by this process. A reserved id stays taken even when its record never
  // reaches the disk, so no later record can claim a half-used id.
  std::set<std::string> reserved_ids;
};

InvoicesState& invoices_state(const StateLock&);

}  // namespace vm
