// The plotter status monitor: one reading of the print system (the queue listing, every queue's
// port and the chosen queue's connection status) shared by every caller for up to a second.
//
// Every screen polls /api/state, and one reading costs a few CUPS tool runs (20-25 ms each);
// run per request they made the state route cost 40 ms with one queue and 230 ms with twenty.
// Here a reading is taken at most once per second per chosen queue: callers within the second
// share it, callers that arrive while a reading runs wait for that one instead of starting their
// own, and a keeper thread takes the next reading shortly before the current one expires, so a
// polling screen never waits for a tool. A send, a settings change, a queue clear or a diagnosis
// invalidates the reading at once (refresh_plotter_status): the next caller gets a reading taken
// after it. A pulled cable or a disabled queue therefore shows within about a second.
//
// Thread rule: readings run tools and never take the state lock; callers must not hold it
// while they wait (latest() may run or wait for a reading).
#pragma once

#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vm {

class PrintSystem;

// What one reading gathers.
struct PlotterStatus {
  Json status = Json::object();  // connection_status of the chosen queue
  Json queues = Json::array();   // list_queues rows
};

// What a reading depends on: the saved queue ("" = auto-detect), the platform and the print
// system that answered. A reading serves only callers with the same key. The key holds the
// print system itself, so a replaced one's address is never taken for it while a reading keeps
// the key.
struct StatusKey {
  std::string queue;
  std::string platform;
  std::shared_ptr<PrintSystem> system;
  bool operator==(const StatusKey&) const = default;
};

class StatusMonitor {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Gather = std::function<PlotterStatus(const StatusKey&)>;

  // A reading is shared while younger than MAX_AGE (counted from the moment it started). The
  // keeper starts the next one once the current one is REFRESH_AFTER old, so that it is ready
  // before the current one expires; it stops when nobody has asked for DEMAND_WINDOW (the
  // header polls every 10 s).
  static constexpr std::chrono::milliseconds MAX_AGE{1000};
  static constexpr std::chrono::milliseconds REFRESH_AFTER{800};
  static constexpr std::chrono::milliseconds DEMAND_WINDOW{60000};

  explicit StatusMonitor(Gather gather, Clock clock = &std::chrono::steady_clock::now);
  ~StatusMonitor();
  StatusMonitor(const StatusMonitor&) = delete;
  StatusMonitor& operator=(const StatusMonitor&) = delete;

  // The shared reading for `key`: the current one when shareable, else the one a reading that
  // starts after this call gives (run here, or waited for when another caller or the keeper is
  // running one). Throws what the gather throws when this caller ran it.
  PlotterStatus latest(const StatusKey& key);
  // No reading taken before this call is shared any more; wakes the keeper to take a new one.
  void invalidate();

  // The keeper thread: started by the first latest() when enabled (the default), stopped and
  // joined by stop_keeper() or the destructor. Tests that count readings switch it off.
  void set_keeper_enabled(bool enabled);
  void stop_keeper();
  // Tests move time by hand.
  void set_clock(Clock clock);

  // The staleness rules at `now`, for the keeper and for tests.
  // A reading for `key` may be handed out without running the tools.
  bool shareable(const StatusKey& key, std::chrono::steady_clock::time_point now) const;
  // The keeper should start a reading now.
  bool keeper_due(std::chrono::steady_clock::time_point now) const;

  // Readings finished so far, and callers waiting for one.
  long long readings() const;
  int waiting() const;

 private:
  struct Reading {
    StatusKey key;
    long long seq = 0;         // the reading's number, counted from 1
    long long generation = 0;  // invalidations seen when it started
    std::chrono::steady_clock::time_point started;
    PlotterStatus status;
  };

  // Runs one reading with `lock` released while the tools run (requires `lock` held).
  void run_reading(std::unique_lock<std::mutex>& lock, const StatusKey& key);
  bool shareable_locked(const StatusKey& key, std::chrono::steady_clock::time_point now) const;
  bool keeper_due_locked(std::chrono::steady_clock::time_point now) const;
  void keeper_loop();

  Gather gather_;
  Clock clock_;
  mutable std::mutex m_;
  std::condition_variable changed_;  // a reading finished, an invalidation, demand or a stop
  std::optional<Reading> current_;
  bool in_flight_ = false;
  long long started_ = 0;    // readings started
  long long finished_ = 0;   // readings finished
  long long generation_ = 0;
  int waiting_ = 0;
  std::optional<StatusKey> demand_key_;  // the key the keeper reads for
  std::chrono::steady_clock::time_point demand_at_;
  bool keeper_enabled_ = true;
  bool stopping_ = false;
  std::thread keeper_;
};

// One reading of the print system for the key's queue (the monitor's gather): one listing with
// every port, the chosen queue's status on it, and the queue rows.
PlotterStatus gather_plotter_status(const StatusKey& key);
// The key of the current platform and print system for a saved queue.
StatusKey plotter_status_key(const std::string& saved_queue);

// The process's monitor (gather_plotter_status on the steady clock).
StatusMonitor& plotter_monitor();
// The shared reading for the saved queue.
PlotterStatus shared_plotter_status(const std::string& saved_queue);
// Called after a send, a settings change, a queue clear or a diagnosis: the next reading
// reflects the change.
void refresh_plotter_status();

}  // namespace vm
