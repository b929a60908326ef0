// The estimates folder: one JSON record and one HTML document per id, the current estimate,
// promotion to invoice, status changes and deletion. Functions that take the lock holder read
// or write the records and the current estimate.
#pragma once

#include <filesystem>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "core/time.h"
#include "invoices/document.h"

namespace vm {

// OUTPUT/estimates, and the files of one record.
std::filesystem::path EST_DIR();
std::filesystem::path estimate_json_path(const std::string& id);
std::filesystem::path estimate_html_path(const std::string& id);

// A new record id for time `t`, reserved for this process: no record file has it and no other
// caller got it, so two records made in the same second (or on two threads) never share one.
std::string reserve_estimate_id(const StateLock&, Clock::time_point t);

// Normalises and stores the record (X.json, then X.html), makes it the current estimate and
// upserts its index row. Fails with "Estimate record needs an id.".
Json persist_estimate(const StateLock&, Json rec);

// Listeners to record files changing in this process (the hub's search cache): called with the
// record's id after its file is written or removed, or with "" after many were (an index
// rebuild), under the writer's hold of the lock.
using EstimateWriteObserver = void (*)(const StateLock&, const std::string& id);
void observe_estimate_writes(EstimateWriteObserver fn);
void estimate_file_changed(const StateLock&, const std::string& id);

// Makes `rec` the current estimate; null clears it.
void set_current_estimate(const StateLock&, const Json& rec);
// The current estimate, or null.
const Json& current_estimate(const StateLock&);

// The stored record with status and kind normalised, or null (missing, unreadable, not an
// object, an object without an id, or an id that is not a bare file name).
Json load_estimate_record(const StateLock&, const std::string& id);

// Marks the record an invoice (first promotion stamped once) and sets its status for `via`
// ("cut", "email", "sms", "manual"); persists it. A persist failure still leaves the record
// current and indexed.
Json promote_estimate_to_invoice(const StateLock&, Json rec, const std::string& via = "manual");
// Maps a messaging channel ("e-mail", "text", ...) to `via` and promotes.
Json promote_on_customer_message(const StateLock&, Json rec, const std::string& channel);

// Route operations; each returns the reply object and its HTTP status.
struct OpReply {
  int status = 200;
  Json body;
};
OpReply set_invoice_status(const StateLock&, const std::string& id, const Json& status);
OpReply delete_invoice(const StateLock&, const std::string& id);

}  // namespace vm
