#include "plotter/queue.h"

#include "core/log.h"
#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/plotter.h"
#include "plotter/print_system.h"
#include "plotter/settings.h"
#include "plotter/status.h"

#include "core/process.h"

#include <fmt/format.h>

namespace vm {
namespace {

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

std::optional<std::string> _cups_queue_name(std::string_view name) {
  std::string start = trim(name);
  if (start.empty()) start = selected_plotter_queue().value_or("");
  std::string q = trim(find_printer(start).value_or(""));
  if (q.empty()) return std::nullopt;
  std::string low = lower(q);
  if (low == "all" || low == "-" || low == "@" || low == "*") return std::nullopt;
  if (q.find_first_of("*?[]{}") != std::string::npos) return std::nullopt;
  if (!_safe_queue_arg(q)) return std::nullopt;
  return q;
}

Json plotter_queue_jobs(std::string_view queue) {
  Json jobs = Json::array();
  std::optional<std::string> q = _cups_queue_name(queue);
  if (!q || !is_mac()) return jobs;
  // Standard output only: an error text on standard error is not a job.
  std::string out = _run_stdout({"lpstat", "-o", *q}, 5.0);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = trim(std::string_view(out).substr(start, end - start));
    start = end + 1;
    std::vector<std::string> words = split_blank(line);
    if (!words.empty()) jobs.push_back(Json{{"id", words[0]}, {"line", line}});
  }
  return jobs;
}

bool plotter_queue_is_stuck(std::string_view queue) {
  std::optional<std::string> q = _cups_queue_name(queue);
  if (!q || !is_mac()) return false;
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

Json clear_selected_plotter_queue(std::optional<std::string> queue, const std::string& reason) {
  std::optional<std::string> q = _cups_queue_name(queue.value_or(""));
  if (!q) return Json{{"ok", false}, {"error", "No plotter queue selected."}, {"cleared", false}};
  if (!is_mac())
    return Json{{"ok", true},       {"skipped", true},
                {"cleared", false}, {"queue", *q},
                {"reason", reason}, {"message", "Queue clear is a Mac CUPS helper."},
                {"plotter", connection_status(*q)}};
  size_t before = plotter_queue_jobs(*q).size();
  Json steps = Json::array();
  // Only this queue's jobs: "cancel -a NAME", never "cancel -a" alone.
  steps.push_back(run_step({"cancel", "-a", *q}));
  steps.push_back(run_step({"cupsenable", *q}));
  steps.push_back(run_step({"cupsaccept", *q}));
  size_t after = plotter_queue_jobs(*q).size();
  logf("[plotter-queue] cleared {} ({}): {} job(s) before, {} after", *q, reason, before, after);
  return Json{{"ok", true},
              {"cleared", true},
              {"queue", *q},
              {"reason", reason},
              {"jobs_before", before},
              {"jobs_after", after},
              {"steps", steps},
              {"plotter", connection_status(*q)},
              {"message", fmt::format("Cleared {}: {} job(s) canceled \u00b7 queue enabled.", *q,
                                      before)}};
}

}  // namespace vm
