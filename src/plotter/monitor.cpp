/*
 * Shares one reading of the plotter status among many callers, so that they don't each run the
 * slow tools. A caller of latest takes the current reading if it is fresh, waits for one in
 * flight, or runs one itself. While callers keep asking, an optional keeper thread renews the
 * reading ahead of time. One mutex guards the shared state and one condition variable announces
 * its changes; the mutex is released while the tools run.
 */
#include "plotter/monitor.h"

#include "app_shell/state.h"
#include "core/log.h"
#include "plotter/discovery.h"
#include "plotter/print_system.h"
#include "plotter/status.h"

#include <exception>
#include <utility>

namespace vm {

StatusMonitor::StatusMonitor(Gather gather, Clock clock)
    : gather_(std::move(gather)), clock_(std::move(clock)) {}

StatusMonitor::~StatusMonitor() {
  {
    // Switched off before the stop, so latest cannot start a new keeper afterwards.
    std::lock_guard<std::mutex> g(m_);
    keeper_enabled_ = false;
  }
  stop_keeper();
}

PlotterStatus StatusMonitor::latest(const StatusKey& key) {
  std::unique_lock<std::mutex> lock(m_);
  auto now = clock_();
  // Worked out before the demand is overwritten below, since it asks whether the keeper had a
  // reason to be awake until now.
  bool keeper_idle = !demand_key_ || !(*demand_key_ == key) || now - demand_at_ >= DEMAND_WINDOW;
  demand_key_ = key;
  demand_at_ = now;
  if (keeper_enabled_ && !stopping_ && !keeper_.joinable())
    keeper_ = std::thread([this] { keeper_loop(); });
  else if (keeper_idle)
    changed_.notify_all();  // the keeper sleeps without demand; a busy one is left alone
  // If 4 readings have started on arrival, number 5 answers this caller even if it is outdated by
  // the time it lands. Number 4 must still pass the freshness test.
  const long long arrival = started_;
  for (;;) {
    if (shareable_locked(key, clock_())) return current_->status;
    // A reading that started after this caller arrived answers it, however long it took.
    if (current_ && current_->seq > arrival && current_->key == key) return current_->status;
    if (!in_flight_) {
      run_reading(lock, key);
      continue;
    }
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
  }
}

// A reading in flight keeps its old generation, so it lands already outdated and is not shared
// with later callers.
void StatusMonitor::invalidate() {
  std::lock_guard<std::mutex> g(m_);
  ++generation_;
  changed_.notify_all();
}

void StatusMonitor::set_keeper_enabled(bool enabled) {
  {
    std::lock_guard<std::mutex> g(m_);
    keeper_enabled_ = enabled;
  }
  if (!enabled) stop_keeper();
}

void StatusMonitor::stop_keeper() {
  std::thread keeper;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!keeper_.joinable()) return;
    stopping_ = true;
    keeper = std::move(keeper_);
    changed_.notify_all();
  }
  // Joined without the mutex, which the keeper needs in order to see stopping_ and leave. The flag
  // stays up until then, so latest starts no second keeper.
  keeper.join();
  std::lock_guard<std::mutex> g(m_);
  stopping_ = false;
}

void StatusMonitor::set_clock(Clock clock) {
  std::lock_guard<std::mutex> g(m_);
  clock_ = std::move(clock);
}

bool StatusMonitor::shareable(const StatusKey& key, std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> g(m_);
  return shareable_locked(key, now);
}

// Age counts from the start of a reading, as its facts may be that old.
bool StatusMonitor::shareable_locked(const StatusKey& key,
                                     std::chrono::steady_clock::time_point now) const {
  return current_ && current_->key == key && current_->generation == generation_ &&
         now - current_->started < MAX_AGE;
}

bool StatusMonitor::keeper_due(std::chrono::steady_clock::time_point now) const {
  std::lock_guard<std::mutex> g(m_);
  return keeper_due_locked(now);
}

bool StatusMonitor::keeper_due_locked(std::chrono::steady_clock::time_point now) const {
  if (!demand_key_ || in_flight_ || now - demand_at_ >= DEMAND_WINDOW) return false;
  return !current_ || !(current_->key == *demand_key_) || current_->generation != generation_ ||
         now - current_->started >= REFRESH_AFTER;
}

long long StatusMonitor::readings() const {
  std::lock_guard<std::mutex> g(m_);
  return finished_;
}

int StatusMonitor::waiting() const {
  std::lock_guard<std::mutex> g(m_);
  return waiting_;
}

// Enters and leaves with the lock held, also when it throws. A failure keeps the previous reading
// and goes to the caller that ran it; the waiters wake and try for themselves.
void StatusMonitor::run_reading(std::unique_lock<std::mutex>& lock, const StatusKey& key) {
  in_flight_ = true;
  Reading r;
  r.key = key;
  r.seq = ++started_;
  r.generation = generation_;
  r.started = clock_();
  lock.unlock();
  std::exception_ptr failure;
  try {
    r.status = gather_(r.key);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  in_flight_ = false;
  if (!failure) {
    ++finished_;
    current_ = std::move(r);
  }
  changed_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

void StatusMonitor::keeper_loop() {
  std::unique_lock<std::mutex> lock(m_);
  while (!stopping_) {
    auto now = clock_();
    if (keeper_due_locked(now)) {
      // Copied because demand_key_ can change while the lock is released.
      StatusKey key = *demand_key_;
      try {
        run_reading(lock, key);
      } catch (const std::exception& e) {
        logf("[plotter-status] reading failed: {}", e.what());
        // After a failure the reading is still due, so without this pause the loop would retry at
        // once.
        changed_.wait_for(lock, MAX_AGE);
      } catch (...) {
        log_line("[plotter-status] reading failed");
        changed_.wait_for(lock, MAX_AGE);
      }
      continue;
    }
    bool wanted = demand_key_ && now - demand_at_ < DEMAND_WINDOW;
    if (wanted && !in_flight_ && current_)
      // Not due: the current reading is younger than REFRESH_AFTER.
      changed_.wait_for(lock, current_->started + REFRESH_AFTER - now);
    else
      changed_.wait(lock);  // until demand, an invalidation, a finished reading or the stop
  }
}

PlotterStatus gather_plotter_status(const StatusKey& key) {
  // Status and queue rows come from one listing, so they cannot disagree about which queues exist.
  QueueListing listing = read_queue_listing();
  PlotterStatus s;
  s.status = connection_status(listing, key.queue);
  s.queues = list_queues(listing);
  return s;
}

StatusKey plotter_status_key(const std::string& saved_queue) {
  return StatusKey{saved_queue, platform_name(), print_system()};
}

StatusMonitor& plotter_monitor() {
  static StatusMonitor monitor(gather_plotter_status);
  return monitor;
}

PlotterStatus shared_plotter_status(const std::string& saved_queue) {
  return plotter_monitor().latest(plotter_status_key(saved_queue));
}

// Runs no tools itself: the next caller or the keeper takes the new reading.
void refresh_plotter_status() { plotter_monitor().invalidate(); }

}  // namespace vm
