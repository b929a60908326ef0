// Pattern requests: the shop asks the maker for a vehicle pattern the kit catalog lacks. Each
// request is stored in pattern_requests.json (newest first) before it is uploaded to the cloud
// table; a request whose upload failed stays queued and the retry watcher uploads it again
// every three minutes while it is open. Records are never removed: every load and save merges
// with the file, and a request closed in the file is never reopened by a copy in memory.
//
// Thread rule: functions taking a StateLock require it and make no network call; the others
// must be called WITHOUT it (they upload) and take it briefly themselves.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "app_shell/state.h"
#include "cloud/cloud_api.h"
#include "core/json.h"

namespace vm {

inline constexpr std::array<const char*, 5> CLOSED_STATUSES = {"done", "closed", "complete",
                                                               "resolved", "completed"};
bool is_closed_status(const Json& status);

// merge(file, memory): memory's records in order (an open one whose file copy is closed takes
// the file's status and closed_at), then the file's records memory lacks.
Json _merge_request_status(const Json& disk, const Json& mem);
// Open and never uploaded, or its last upload failed.
bool _needs_cloud_retry(const Json& rec);

// The list merged with the file (also set as the list in memory).
Json load_pattern_requests(const StateLock&);
// Re-reads the file, merges `rows` over it and writes it; returns the list as written.
Json save_pattern_requests(const StateLock&, const Json& rows);

// The row uploaded for a request.
Json pattern_request_row(const Json& rec);
// One upload (no lock held): {"ok": true, "status"[, "row"]} or {"ok": false, "error"}.
Json cloud_post_pattern_request(const CloudConnection&, const Json& rec);

// Files a request (payload: year, make, model, notes, shop, contact) and uploads it. Throws
// UserError("Year, make, and model are required."). Gives the request as stored.
Json add_pattern_request(const Json& payload);
// {"ok": true, "updated", "requests"} (requires the lock).
Json resolve_pattern_requests(const StateLock&, const Json& payload);
// One retry pass over at most `limit` requests: {"ok": true, "tried", "sent", "failed"}.
Json retry_pending_pattern_request_cloud(int limit = 25);

// The background watcher: a first pass at once, then one after `first_wait` and every
// `period`. It never holds the state lock while it waits, and stop returns only after the
// thread ended (a pass in flight finishes its current upload first). Starting twice does
// nothing.
void start_pattern_cloud_retry_watcher(std::chrono::milliseconds first_wait = std::chrono::seconds(8),
                                       std::chrono::milliseconds period = std::chrono::seconds(180));
void stop_pattern_cloud_retry_watcher();
// Passes the watcher has finished since it started (for tests and the status line).
int pattern_cloud_retry_passes();

}  // namespace vm
