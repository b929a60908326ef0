/*
 * Lists, checks and clears the waiting jobs of a single CUPS queue. A requested name is resolved
 * with find_printer and refused when a tool could take it for more than one queue or for an
 * option. The clear counts the jobs, runs three tools in a fixed order, counts again and builds
 * its message from both counts and the step records. It also invalidates the monitor's shared
 * reading on every way out.
 */
#include "plotter/queue.h"

#include "core/log.h"
#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/print_system.h"
#include "plotter/settings.h"
#include "plotter/status.h"

#include "core/process.h"

#include <fmt/format.h>

namespace vm {
namespace {

// A tool that cannot start or runs past 8 seconds gives a record with "error" and no "rc"; one
// that finished gives "rc" and "out", whatever its exit status. _clear_message relies on this
// difference.
Json run_step(const std::vector<std::string>& cmd) {
  std::string joined;
  for (const auto& w : cmd) joined += (joined.empty() ? "" : " ") + w;
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(8);
  ProcessResult r = run_process(cmd, opts);
  if (!r.started) return Json{{"cmd", joined}, {"error", fmt::format("{} could not be started", cmd[0])}};
  if (r.timed_out) return Json{{"cmd", joined}, {"error", fmt::format("{} timed out after 8 s", cmd[0])}};
  return Json{{"cmd", joined}, {"rc", r.exit_code}, {"out", utf8_prefix(trim(r.out + r.err), 400)}};
}

}  // namespace

// Guards "cancel -a NAME" against reaching other queues: "ALL" is refused after lowering, "cut[1]"
// for its brackets, " cut" for its outer blank and "-a" because a tool would read it as an option.
bool _one_queue_name(std::string_view name) {
  if (name.empty() || trim(name) != name) return false;
  std::string low = lower(name);
  if (low == "all" || low == "-" || low == "@" || low == "*") return false;
  if (name.find_first_of("*?[]{}") != std::string_view::npos) return false;
  return _safe_queue_arg(name);
}

std::optional<std::string> _cups_queue_name(std::string_view name) {
  std::string start = trim(name);
  if (start.empty()) start = selected_plotter_queue().value_or("");
  // The name find_printer gives, not the one asked for, is checked and handed to the tools.
  std::string q = trim(find_printer(start).value_or(""));
  if (!_one_queue_name(q)) return std::nullopt;
  return q;
}

Json _parse_queue_jobs(std::string_view out) {
  Json jobs = Json::array();
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    std::string line = trim(out.substr(start, end - start));
    start = end + 1;
    std::vector<std::string> words = split_blank(line);
    // Every line that is not blank counts as one job: "Cutter-12 user 1024" gives the id
    // "Cutter-12".
    if (!words.empty()) jobs.push_back(Json{{"id", words[0]}, {"line", line}});
  }
  return jobs;
}

Json _pending_jobs(const std::string& queue) {
  // The name must already be resolved; it is only checked here. A listing that fails or times out
  // gives an empty array, just like a queue without jobs.
  if (is_windows() || !_one_queue_name(queue)) return Json::array();
  // Standard output only: an error text on standard error is not a job.
  return _parse_queue_jobs(_run_stdout({"lpstat", "-o", queue}, 5.0));
}

Json plotter_queue_jobs(std::string_view queue) {
  std::optional<std::string> q = _cups_queue_name(queue);
  if (!q) return Json::array();
  return _pending_jobs(*q);
}

bool plotter_queue_is_stuck(std::string_view queue) {
  std::optional<std::string> q = _cups_queue_name(queue);
  if (!q || !is_mac()) return false;
  // Any waiting job counts as stuck, so the queue's state is asked for only when no job is listed.
  // If that second tool gives no answer, the queue counts as not stuck.
  if (!plotter_queue_jobs(*q).empty()) return true;
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(4);
  ProcessResult r = run_process({"lpstat", "-p", *q}, opts);
  if (!r.started || r.timed_out) return false;
  std::string text = lower(r.out + " " + r.err);
  for (const char* word : {"disabled", "paused", "rejecting", "held"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

std::string _clear_message(const std::string& queue, size_t before, size_t after,
                           const Json& steps) {
  // Example: 2 jobs left and "cupsenable Cutter" ending with status 1 and "Forbidden." give "Could
  // not fully clear Cutter: 2 job(s) still waiting · cupsenable Cutter failed with exit status 1:
  // Forbidden." The output's own final dots are dropped because the sentence adds one.
  std::vector<std::string> problems;
  if (after > 0) problems.push_back(fmt::format("{} job(s) still waiting", after));
  for (const auto& step : steps) {
    std::string cmd = as_text(step.value("cmd", Json("")));
    if (step.contains("error")) {
      problems.push_back(as_text(step["error"]));
    } else if (step.value("rc", 0) != 0) {
      std::string out = as_text(step.value("out", Json("")));
      while (!out.empty() && out.back() == '.') out.pop_back();
      problems.push_back(fmt::format("{} failed with exit status {}{}", cmd, step.value("rc", 0),
                                     out.empty() ? "" : ": " + out));
    }
  }
  if (problems.empty())
    return fmt::format("Cleared {}: {} job(s) canceled \u00b7 queue enabled.", queue, before);
  std::string joined;
  for (const auto& p : problems) joined += (joined.empty() ? "" : " \u00b7 ") + p;
  return fmt::format("Could not fully clear {}: {}.", queue, joined);
}

Json clear_selected_plotter_queue(std::optional<std::string> queue, const std::string& reason) {
  // Whatever was done to the queue, the header's status is read afresh.
  struct Refresh {
    // Runs after the returned JSON is built, also when no queue resolved or something threw.
    ~Refresh() { refresh_plotter_status(); }
  } refresh;
  std::optional<std::string> q = _cups_queue_name(queue.value_or(""));
  if (!q) return Json{{"ok", false}, {"error", "No plotter queue selected."}, {"cleared", false}};
  if (is_windows())
    return Json{{"ok", true},       {"skipped", true},
                {"cleared", false}, {"queue", *q},
                {"reason", reason}, {"message", "Queue clear is a Mac CUPS helper."},
                {"plotter", connection_status(*q)}};
  // Counted before the cancel, since the success message reports this number as the jobs canceled.
  size_t before = _pending_jobs(*q).size();
  Json steps = Json::array();
  // Only this queue's jobs: "cancel -a NAME", never "cancel -a" alone.
  steps.push_back(run_step({"cancel", "-a", *q}));
  // Enabled only after the cancel: a stopped queue enabled first could start on the old jobs. Each
  // step runs even when the one before it failed.
  steps.push_back(run_step({"cupsenable", *q}));
  steps.push_back(run_step({"cupsaccept", *q}));
  size_t after = _pending_jobs(*q).size();
  logf("[plotter-queue] cleared {} ({}): {} job(s) before, {} after", *q, reason, before, after);
  // "ok" means that a queue was found and the steps were tried; whether they worked is in "steps",
  // "jobs_after" and "message".
  return Json{{"ok", true},
              {"cleared", true},
              {"queue", *q},
              {"reason", reason},
              {"jobs_before", before},
              {"jobs_after", after},
              {"steps", steps},
              {"plotter", connection_status(*q)},
              {"message", _clear_message(*q, before, after, steps)}};
}

}  // namespace vm
