/*
 * Keeps the shop's pattern requests in a local list and file, and uploads them to the cloud. A
 * filing is saved first, then posted unless another upload is running, and the outcome goes into
 * the request's cloud field. A background thread posts again what is still open and not yet
 * accepted. Loads and saves merge the file with the list in memory, so an older open copy in
 * memory does not reopen a request closed on disk. Uploads run under the upload mutex with the
 * state lock released; the watcher's own mutexes cover starting, stopping and waiting.
 */
#include "cloud/pattern_requests.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "invoices/records.h"

namespace vm {
namespace {

constexpr const char* FILE_NAME = "pattern_requests.json";

struct PatternRequestsState {
  Json list = Json::array();
};
StateSlot<PatternRequestsState> g_requests;

// Held for the network part of an upload (never while waiting for the state lock's holder to
// upload): a filing and a watcher pass never upload the same request at the same moment. Order:
// this mutex first, then the state lock.
std::mutex g_upload_mutex;
// Set while the watcher is being stopped: a pass in flight ends after its current upload.
std::atomic<bool> g_stop_uploads{false};

std::string machine_hint() {
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
  // short.
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return "";
  return utf8_prefix(trim(buf), 120);
}

Json read_file_list() {
  Json disk = _load_json(data_file(FILE_NAME), Json::array());
  return disk.is_array() ? disk : Json::array();
}

// The pointer leads into the given list, so it must not be used after that list is changed in size
// or replaced.
Json* find_by_id(Json& list, const std::string& id) {
  for (auto& r : list)
    if (r.is_object() && as_text(member(r, "id")) == id) return &r;
  return nullptr;
}

Json default_contact(const StateLock& lock) {
  const JobContact& c = crm_state(lock).contact;
  return Json{{"name", customer_name(c.to_json())}, {"email", c.email}, {"phone", c.phone}};
}

// Stores an upload result on the request with this id (in the merged list) and saves.
void store_cloud_result(const StateLock& lock, const std::string& id, const Json& result) {
  // Loaded afresh because the list may have changed during the upload. If the id is gone, the
  // result is dropped.
  Json list = load_pattern_requests(lock);
  if (Json* r = find_by_id(list, id)) (*r)["cloud"] = result;
  save_pattern_requests(lock, list);
}

}  // namespace

bool is_closed_status(const Json& status) {
  const std::string s = lower(trim(as_text(status)));
  for (const char* c : CLOSED_STATUSES)
    if (s == c) return true;
  return false;
}

// Rows from memory come first, in their order, and win over the file except in one case: a row
// closed on disk but open in memory takes the disk's status and closed_at. Rows found only on disk
// are added at the end. With memory [A open] and disk [A closed, B open], the result is [A closed,
// B open]. Leaving a row out of the list therefore does not delete it while the file still has it.
Json _merge_request_status(const Json& disk, const Json& mem) {
  std::map<std::string, const Json*> by_id;
  if (disk.is_array())
    for (const auto& r : disk)
      if (r.is_object() && r.contains("id")) by_id.emplace(as_text(r["id"]), &r);
  Json out = Json::array();
  std::map<std::string, bool> seen;
  if (mem.is_array())
    for (const auto& r : mem) {
      if (!r.is_object()) continue;
      const std::string id = as_text(member(r, "id"));
      seen[id] = true;
      auto it = by_id.find(id);
      if (it != by_id.end() && is_closed_status(member(*it->second, "status")) &&
          !is_closed_status(member(r, "status"))) {
        Json copy = r;
        const std::string st = as_text(member(*it->second, "status"));
        copy["status"] = st.empty() ? "resolved" : st;
        if (has_member(*it->second, "closed_at")) copy["closed_at"] = (*it->second)["closed_at"];
        out.push_back(std::move(copy));
      } else {
        out.push_back(r);
      }
    }
  if (disk.is_array())
    for (const auto& r : disk) {
      if (!r.is_object()) continue;
      const std::string id = as_text(member(r, "id"));
      if (!id.empty() && !seen.count(id)) out.push_back(r), seen[id] = true;
    }
  return out;
}

// A request with no cloud result yet counts as pending, just like one whose upload failed. Closed
// requests are not sent again.
bool _needs_cloud_retry(const Json& rec) {
  if (!rec.is_object() || is_closed_status(member(rec, "status"))) return false;
  const Json& cloud = member(rec, "cloud");
  return !cloud.is_object() || member(cloud, "ok") != Json(true);
}

Json load_pattern_requests(const StateLock& lock) {
  Json& list = g_requests.get(lock).list;
  list = _merge_request_status(read_file_list(), list);
  return list;
}

// Returns the merged list, which can hold more rows than the caller passed in.
Json save_pattern_requests(const StateLock& lock, const Json& rows) {
  Json& list = g_requests.get(lock).list;
  list = _merge_request_status(read_file_list(), rows);
  save_store(data_file(FILE_NAME), list);
  return list;
}

Json pattern_request_row(const Json& rec) {
  Json row{{"id", as_text(member(rec, "id"))}};
  const std::string created = as_text(member(rec, "created"));
  // Left out when empty, while an empty status is sent as "open".
  if (!created.empty()) row["created_at"] = created;
  const std::string status = as_text(member(rec, "status"));
  row["status"] = status.empty() ? "open" : status;
  for (const char* k : {"year", "make", "model", "vehicle", "notes", "shop"})
    row[k] = as_text(member(rec, k));
  const Json& contact = member(rec, "contact");
  row["contact"] = contact.is_object() ? contact : Json::object();
  row["source"] = "shop";
  row["machine_hint"] = as_text(member(rec, "machine_hint"));
  return row;
}

// Makes one attempt and reports refusals and failed calls as ok false with an error text, which
// callers store on the request. It reads no shared state, so it needs no state lock.
Json cloud_post_pattern_request(const CloudConnection& conn, const Json& rec) {
  if (!conn.usable() || !rec.is_object()) return Json{{"ok", false}, {"error", "Cloud not configured"}};
  if (as_text(member(rec, "id")).empty()) return Json{{"ok", false}, {"error", "Missing id"}};
  CloudCall call;
  call.path = PATTERN_REQUESTS_PATH;
  call.body = pattern_request_row(rec);
  call.timeout = std::chrono::seconds(12);
  call.max_bytes = 65536;
  call.extra = {{"Prefer", "return=minimal"}};
  CloudResult r = cloud_call(conn, call);
  if (!r.ok) {
    // With an HTTP status, the reply's body explains the failure; without one, the call's own
    // error does. If that text is blank, a status of 500 with no other error gives "HTTP 500".
    std::string error = r.status ? clip_text(r.body, 240) : clip_text(r.error, 240);
    if (trim(error).empty()) error = r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error;
    return Json{{"ok", false}, {"error", clip_text(error, 240)}};
  }
  Json out{{"ok", true}, {"status", r.status}};
  Json body = r.json();
  // The call asks for a minimal reply, so a row is passed on just when the server sends one
  // anyway.
  if (body.is_array() && !body.empty()) out["row"] = body[0];
  else if (body.is_object()) out["row"] = body;
  return out;
}

// Returns the stored request, with its upload result if there is one. It must be called without
// the state lock, which it takes and releases several times around the upload.
Json add_pattern_request(const Json& payload) {
  const std::string year = trim(as_text(member(payload, "year")));
  const std::string make = trim(as_text(member(payload, "make")));
  const std::string model = trim(as_text(member(payload, "model")));
  const std::string notes = trim(as_text(member(payload, "notes")));
  if (year.empty() || make.empty() || model.empty())
    throw UserError("Year, make, and model are required.");
  std::string id;
  {
    StateLock lock = lock_state();
    Json list = load_pattern_requests(lock);
    for (const auto& r : list) {
      if (!r.is_object() || is_closed_status(member(r, "status"))) continue;
      // An open request for the same vehicle is reused, ignoring case: "x1" matches "X1". If it
      // already reached the cloud it is returned as it stands; if not, its upload is tried again
      // below. The new notes and contact are not merged into it.
      if (lower(as_text(member(r, "year"))) == lower(year) &&
          lower(as_text(member(r, "make"))) == lower(make) &&
          lower(as_text(member(r, "model"))) == lower(model)) {
        id = as_text(member(r, "id"));
        if (!_needs_cloud_retry(r)) return r;
        break;
      }
    }
    if (id.empty()) {
      const Json& given = member(payload, "contact");
      Json rec{{"id", pattern_request_id(Clock::now(),
                                         [&](const std::string& cand) {
                                           return find_by_id(list, cand) != nullptr;
                                         })},
               {"created", now_iso()},
               {"status", "open"},
               {"year", year},
               {"make", make},
               {"model", model},
               {"notes", notes},
               {"shop", trim(as_text(member(payload, "shop")))},
               {"contact", given.is_object() ? given : default_contact(lock)},
               {"vehicle", trim(year + " " + make + " " + model)},
               {"machine_hint", machine_hint()}};
      id = rec["id"].get<std::string>();
      list.insert(list.begin(), rec);
      save_pattern_requests(lock, list);
    }
  }
  // Stored before the upload: a failed or slow upload loses nothing. While a watcher pass is
  // uploading, the request waits for the next pass instead of holding up the shop.
  std::unique_lock<std::mutex> uploading(g_upload_mutex, std::try_to_lock);
  Json rec;
  CloudConnection conn;
  {
    StateLock lock = lock_state();
    Json list = load_pattern_requests(lock);
    // Read again under the lock, since a watcher pass may have uploaded the request, or someone
    // may have closed it, after the first block let go. Either way no second upload follows.
    if (Json* r = find_by_id(list, id)) rec = *r;
    if (!uploading.owns_lock() || !_needs_cloud_retry(rec)) return rec;
    load_cloud_settings(lock);
    conn = cloud_connection(lock);
  }
  Json result = cloud_post_pattern_request(conn, rec);
  StateLock lock = lock_state();
  store_cloud_result(lock, id, result);
  Json list = load_pattern_requests(lock);
  const Json* stored = find_by_id(list, id);
  return stored ? *stored : rec;
}

// Closes the requests named by ids or id, or every open one when an all flag is set. Unknown ids
// are ignored, and requests already closed keep their closed_at and are not counted in updated.
Json resolve_pattern_requests(const StateLock& lock, const Json& payload) {
  Json list = load_pattern_requests(lock);
  std::vector<std::string> ids;
  // ids wins over id unless it is null, and either may be a list or a single value.
  Json given = has_member(payload, "ids") && !member(payload, "ids").is_null() ? member(payload, "ids")
                                                                               : member(payload, "id");
  if (given.is_array()) {
    for (const auto& v : given) {
      std::string s = trim(as_text(v));
      if (!s.empty()) ids.push_back(s);
    }
  } else {
    std::string s = trim(as_text(given));
    if (!s.empty()) ids.push_back(s);
  }
  const bool all = truthy(member(payload, "all")) || truthy(member(payload, "all_open")) ||
                   truthy(member(payload, "resolve_all"));
  const std::string now = now_iso();
  int updated = 0;
  for (auto& r : list) {
    if (!r.is_object() || is_closed_status(member(r, "status"))) continue;
    const std::string id = as_text(member(r, "id"));
    bool chosen = all;
    for (const auto& want : ids) chosen = chosen || want == id;
    if (!chosen) continue;
    r["status"] = "resolved";
    r["closed_at"] = now;
    ++updated;
  }
  Json saved = save_pattern_requests(lock, list);
  return Json{{"ok", true}, {"updated", updated}, {"requests", saved}};
}

// Waits for a running upload to end, so the caller must not hold the state lock: the upload's
// owner needs that lock to store its result. A limit of zero or less sends nothing.
Json retry_pending_pattern_request_cloud(int limit) {
  std::lock_guard<std::mutex> uploading(g_upload_mutex);
  std::vector<Json> pending;
  CloudConnection conn;
  {
    StateLock lock = lock_state();
    for (const auto& r : load_pattern_requests(lock)) {
      if (static_cast<int>(pending.size()) >= limit) break;
      // Copied so that the uploads can run after the lock is released.
      if (_needs_cloud_retry(r)) pending.push_back(r);
    }
    if (pending.empty()) return Json{{"ok", true}, {"tried", 0}, {"sent", 0}, {"failed", 0}};
    load_cloud_settings(lock);
    conn = cloud_connection(lock);
  }
  int sent = 0, failed = 0;
  std::vector<std::pair<std::string, Json>> results;
  for (const auto& rec : pending) {
    if (g_stop_uploads) break;
    Json result;
    try {
      result = cloud_post_pattern_request(conn, rec);
    } catch (const std::exception& e) {
      // A thrown error counts as a failed upload of this one request, and the rest still get their
      // turn.
      result = Json{{"ok", false}, {"error", clip_text(e.what(), 240)}};
    }
    (member(result, "ok") == Json(true) ? sent : failed)++;
    results.emplace_back(as_text(rec["id"]), std::move(result));
  }
  StateLock lock = lock_state();
  Json list = load_pattern_requests(lock);
  // Results are matched by id to a freshly loaded list and change the cloud field alone, so a
  // request closed during the uploads stays closed.
  for (auto& [id, result] : results)
    if (Json* r = find_by_id(list, id)) (*r)["cloud"] = result;
  save_pattern_requests(lock, list);
  // Counts the uploads attempted, not those picked: stopping after 3 of 10 gives tried 3, and the
  // other 7 stay pending.
  const int tried = static_cast<int>(results.size());
  return Json{{"ok", true}, {"tried", tried}, {"sent", sent}, {"failed", failed}};
}

namespace {

struct Watcher {
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  std::thread thread;
  std::atomic<int> passes{0};
};
Watcher g_watcher;
std::mutex g_watcher_control;  // serialises start and stop

// Catches errors because an exception leaving the thread's function would end the process. A
// failed pass is logged and still counted.
void one_pass(const char* label) {
  try {
    retry_pending_pattern_request_cloud(25);
  } catch (const std::exception& e) {
    log_line(std::string(label) + " " + e.what());
  }
  g_watcher.passes++;
}

// Waits up to `d` unless stop is asked; true when stopping.
bool wait_or_stop(std::chrono::milliseconds d) {
  // The condition is checked again on each wake-up, so a spurious one does not cut the wait short,
  // and a stop asked for before the wait returns at once.
  std::unique_lock<std::mutex> g(g_watcher.m);
  return g_watcher.cv.wait_for(g, d, [] { return g_watcher.stopping; });
}

}  // namespace

void start_pattern_cloud_retry_watcher(std::chrono::milliseconds first_wait,
                                       std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> control(g_watcher_control);
  // A joinable thread means the watcher is already running, so a second start does nothing.
  if (g_watcher.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(g_watcher.m);
    // A previous stop leaves this true; without the reset, the new thread would quit after its
    // first pass.
    g_watcher.stopping = false;
  }
  g_stop_uploads = false;
  g_watcher.passes = 0;
  // The first pass runs on the watcher's thread too, so that slow uploads never hold up the
  // start-up.
  g_watcher.thread = std::thread([first_wait, period] {
    one_pass("pattern cloud retry seed:");
    if (wait_or_stop(first_wait)) return;
    for (;;) {
      one_pass("pattern cloud retry:");
      if (wait_or_stop(period)) return;
    }
  });
}

// Blocks until the thread has ended, which can take as long as the upload in progress. The caller
// must not hold the state lock, because the pass needs it to store its results and the join would
// wait forever.
void stop_pattern_cloud_retry_watcher() {
  std::lock_guard<std::mutex> control(g_watcher_control);
  {
    std::lock_guard<std::mutex> g(g_watcher.m);
    // Set under the mutex so that the change cannot fall between the watcher's check and its
    // sleep, where the notification would be missed.
    g_watcher.stopping = true;
  }
  g_stop_uploads = true;
  g_watcher.cv.notify_all();
  if (g_watcher.thread.joinable()) g_watcher.thread.join();
  // Cleared once the thread is gone, so a later direct call to the retry function can upload
  // again.
  g_stop_uploads = false;
}

// Counts from the latest start and includes the seed pass.
int pattern_cloud_retry_passes() { return g_watcher.passes; }

}  // namespace vm
