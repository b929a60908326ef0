/*
 * Keeps one mutex-guarded record of the running or last pattern update. A run goes from
 * try_start() through stage() and bytes() to finish(); the outcome then stays readable until the
 * next start or a reset(). to_json() copies the fields under the same lock, so a poll never mixes
 * two moments.
 */
#include "updates/update_progress.h"

#include "app_shell/state.h"
#include "core/time.h"

namespace vm {

// Test and set share one lock, so of two simultaneous callers exactly one gets true.
bool UpdateProgress::try_start() {
  std::lock_guard<std::mutex> g(mu_);
  if (running_) return false;
  running_ = true;
  stage_ = "checking";
  label_ = "Checking the pattern feed";
  step_ = steps_ = 0;
  bytes_ = total_ = 0;
  // Null means no outcome yet, which false could not express.
  ok_ = Json();
  message_.clear();
  started_ = now_iso();
  finished_.clear();
  return true;
}

void UpdateProgress::stage(const std::string& stage, const std::string& label, int step, int steps) {
  std::lock_guard<std::mutex> g(mu_);
  stage_ = stage;
  label_ = label;
  step_ = step;
  steps_ = steps;
  // Otherwise the new stage would show the previous download's bytes.
  bytes_ = total_ = 0;
}

void UpdateProgress::bytes(size_t received, size_t expected) {
  std::lock_guard<std::mutex> g(mu_);
  bytes_ = received;
  total_ = expected;
}

void UpdateProgress::finish(bool ok, const std::string& message) {
  std::lock_guard<std::mutex> g(mu_);
  running_ = false;
  stage_ = ok ? "done" : "failed";
  label_.clear();
  ok_ = ok;
  message_ = message;
  // started_ is kept, so a poll sees both ends of the run.
  finished_ = now_iso();
}

void UpdateProgress::reset() {
  std::lock_guard<std::mutex> g(mu_);
  if (running_) return;  // a run in flight ends itself
  stage_ = "idle";
  label_.clear();
  step_ = steps_ = 0;
  bytes_ = total_ = 0;
  ok_ = Json();
  message_.clear();
  started_.clear();
  finished_.clear();
}

Json UpdateProgress::to_json() const {
  std::lock_guard<std::mutex> g(mu_);
  return Json{{"running", running_}, {"stage", stage_},   {"label", label_},
              {"step", step_},       {"steps", steps_},   {"bytes", bytes_},
              {"total_bytes", total_}, {"ok", ok_},       {"message", message_},
              {"started", started_}, {"finished", finished_}};
}

UpdateProgress& update_progress() {
  static UpdateProgress p;
  return p;
}

namespace {
// reset_state() puts the record back with the module states.
const bool g_reset_registered = (register_state_reset([] { update_progress().reset(); }), true);
}  // namespace

}  // namespace vm
