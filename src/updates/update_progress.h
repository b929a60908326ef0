// What a running pattern update is doing, for the front end to poll while it waits: the stage,
// the download under way with its bytes, and the outcome once it ends.
//
// Thread rule: the record has a mutex of its own, never the state lock, because downloads
// report into it from inside the transfer while the state lock is free. Never take the state
// lock while holding it (nothing here does).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "core/json.h"

namespace vm {

class UpdateProgress {
 public:
  // Marks an update as running; false when one already runs (updates are serialised).
  bool try_start();
  // A new stage: "checking", "downloading", "unpacking", "merging". `step` of `steps` counts the
  // downloads.
  void stage(const std::string& stage, const std::string& label, int step = 0, int steps = 0);
  // Bytes of the download under way; `expected` 0 when the server gave no length.
  void bytes(size_t received, size_t expected);
  // Ends the run with its outcome ("done" or "failed") and the message shown to the shop.
  void finish(bool ok, const std::string& message);
  // Back to nothing run yet (start-up and tests); a run in flight is left alone.
  void reset();

  // {running, stage, label, step, steps, bytes, total_bytes, ok, message, started, finished}
  Json to_json() const;

 private:
  mutable std::mutex mu_;
  bool running_ = false;
  std::string stage_ = "idle";
  std::string label_;
  int step_ = 0;
  int steps_ = 0;
  size_t bytes_ = 0;
  size_t total_ = 0;
  Json ok_;  // null until a run ended
  std::string message_;
  std::string started_;
  std::string finished_;
};

// The process's one record.
UpdateProgress& update_progress();

// Ends the run it started when it goes out of scope without an outcome (an exception).
class UpdateRun {
 public:
  explicit UpdateRun(UpdateProgress& p) : p_(p), started_(p.try_start()) {}
  ~UpdateRun() {
    if (started_ && !finished_) p_.finish(false, "The pattern update stopped unexpectedly.");
  }
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;
  bool started() const { return started_; }
  void finish(bool ok, const std::string& message) {
    finished_ = true;
    p_.finish(ok, message);
  }

 private:
  UpdateProgress& p_;
  bool started_;
  bool finished_ = false;
};

}  // namespace vm
