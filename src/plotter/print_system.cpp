#include "plotter/print_system.h"

#include "app_shell/state.h"
#include "core/process.h"
#include "core/text.h"

#include <fmt/format.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace vm {
namespace {

#ifndef _WIN32
// While alive, SIGPIPE is blocked in this thread: lp that exits before reading the whole program
// (a queue that does not exist or rejects jobs) makes the write fail with EPIPE instead of
// ending the whole program. A SIGPIPE left pending by that write is taken off before the old
// mask comes back. The tool itself starts with an empty mask and the default handlers.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeBlock() {
    if (!sigismember(&old_, SIGPIPE)) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        timespec zero{0, 0};
        sigtimedwait(&pipe, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
};
#else
struct SigpipeBlock {
  SigpipeBlock() {}  // no SIGPIPE on Windows
};
#endif

std::chrono::milliseconds seconds_ms(double s) {
  return std::chrono::milliseconds(static_cast<long long>(s * 1000.0));
}

// The CUPS command-line tools: listing and port lookup with 5 seconds each, the send unlimited.
class CupsPrintSystem final : public PrintSystem {
 public:
  std::vector<std::string> list_printers() override {
    return _lpstat_printer_names(_run_stdout({"lpstat", "-p"}, 5.0));
  }

  std::string printer_port(const std::string& name) override {
    if (!_safe_queue_arg(name)) return "";
    std::string out = _run_stdout({"lpstat", "-v", name}, 5.0);
    // lpstat reads the name "all" as every queue and lists every device: take the line of
    // this queue when there is one.
    if (auto own = _lpstat_own_device_line(out, name)) return _lpstat_device_uri(*own);
    return _lpstat_device_uri(out);
  }

  // One `lpstat -v` (5 s) for every queue instead of one per queue. A queue whose own line is
  // missing from it (a class, an answer in another language) is looked up alone, as before.
  std::map<std::string, std::string> printer_ports(const std::vector<std::string>& names) override {
    std::map<std::string, std::string> ports;
    std::vector<std::string> asked;
    for (const auto& n : names) {
      if (_safe_queue_arg(n)) asked.push_back(n);
      else ports[n] = "";
    }
    if (asked.empty()) return ports;
    std::map<std::string, std::string> listed =
        _lpstat_device_uris(_run_stdout({"lpstat", "-v"}, 5.0), asked);
    for (const auto& n : asked) {
      auto it = listed.find(n);
      ports[n] = it != listed.end() ? it->second : printer_port(n);
    }
    return ports;
  }

  void send_raw(std::string_view data, const std::string& doc_name,
                const std::string& printer) override {
    (void)doc_name;  // lp names the job after its standard input; the cutter ignores it
    if (!_safe_queue_arg(printer))
      throw std::runtime_error(
          fmt::format("Queue name \"{}\" cannot be given to lp (it begins with \"-\").", printer));
    ProcessOptions opts;
    opts.timeout.reset();  // a cutter may take its time to accept a long program
    opts.stdin_data = std::string(data);
    std::vector<std::string> cmd = {"lp", "-d", printer, "-o", "raw"};
    ProcessResult r;
    {
      SigpipeBlock no_sigpipe;
      r = run_process(cmd, opts);
    }
    if (!r.started) throw std::runtime_error("lp could not be started (is CUPS installed?).");
    if (r.exit_code != 0) {
      std::string why = trim(r.err);
      size_t nl = why.find('\n');
      if (nl != std::string::npos) why = trim(why.substr(0, nl));
      std::string msg = r.exit_code < 0
                            ? fmt::format("lp -d {} -o raw was stopped before it finished", printer)
                            : fmt::format("lp -d {} -o raw failed with exit status {}", printer,
                                          r.exit_code);
      if (!why.empty()) msg += ": " + why;
      throw std::runtime_error(msg);
    }
  }
};

#ifndef _WIN32
// A build for another system has no spooler to call.
class NoSpooler final : public PrintSystem {
 public:
  std::vector<std::string> list_printers() override { return {}; }
  std::string printer_port(const std::string&) override { return ""; }
  void send_raw(std::string_view, const std::string&, const std::string&) override {
    throw std::runtime_error(
        "Windows RAW printing needs the Win32 spooler interface (winspool), which this build "
        "does not have.");
  }
};
#endif

std::mutex g_mutex;
std::shared_ptr<PrintSystem> g_override;
std::shared_ptr<PrintSystem> g_cups;
std::shared_ptr<PrintSystem> g_win;

}  // namespace

std::unique_ptr<PrintSystem> make_cups_print_system() {
  return std::make_unique<CupsPrintSystem>();
}

#ifndef _WIN32
std::unique_ptr<PrintSystem> make_win32_print_system() { return std::make_unique<NoSpooler>(); }
#endif

std::shared_ptr<PrintSystem> print_system() {
  bool windows = starts_with_icase(platform_name(), "win");
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_override) return g_override;
  if (windows) {
    if (!g_win) g_win = make_win32_print_system();
    return g_win;
  }
  if (!g_cups) g_cups = make_cups_print_system();
  return g_cups;
}

void set_print_system_override(std::shared_ptr<PrintSystem> system) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_override = std::move(system);
}

std::string _run(const std::vector<std::string>& cmd, double timeout) {
  ProcessOptions opts;
  opts.timeout = seconds_ms(timeout);
  ProcessResult r = run_process(cmd, opts);
  if (!r.started || r.timed_out) return "";
  return r.out + "\n" + r.err;
}

std::string _run_stdout(const std::vector<std::string>& cmd, double timeout) {
  ProcessOptions opts;
  opts.timeout = seconds_ms(timeout);
  ProcessResult r = run_process(cmd, opts);
  if (!r.started || r.timed_out) return "";
  return r.out;
}

std::map<std::string, std::string> PrintSystem::printer_ports(const std::vector<std::string>& names) {
  std::map<std::string, std::string> ports;
  for (const auto& n : names)
    if (!ports.count(n)) ports[n] = n.empty() ? "" : printer_port(n);
  return ports;
}

bool _safe_queue_arg(std::string_view name) { return !name.empty() && name.front() != '-'; }

std::vector<std::string> _lpstat_printer_names(std::string_view out) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    std::vector<std::string> words = split_blank(out.substr(start, end - start));
    if (words.size() >= 2 && words[0] == "printer") names.push_back(words[1]);
    start = end + 1;
  }
  return names;
}

std::string _lpstat_device_uri(std::string_view out) {
  std::string text = trim(out);
  // "device for NAME: URI"; the URI holds colons of its own, so only the first one splits.
  size_t colon = text.find(':');
  if (colon != std::string::npos) return trim(std::string_view(text).substr(colon + 1));
  return text;
}

namespace {

// Calls `fn` with every line of `out` (without its line break).
template <typename F>
void each_line(std::string_view out, F&& fn) {
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    fn(out.substr(start, end - start));
    start = end + 1;
  }
}

bool names_queue(std::string_view line, std::string_view name) {
  constexpr std::string_view lead = "device for ";
  return line.size() > lead.size() + name.size() && line.substr(0, lead.size()) == lead &&
         line.substr(lead.size(), name.size()) == name && line[lead.size() + name.size()] == ':';
}

}  // namespace

std::optional<std::string> _lpstat_own_device_line(std::string_view out, std::string_view name) {
  std::optional<std::string> own;
  each_line(out, [&](std::string_view line) {
    if (!own && names_queue(line, name)) own = std::string(line);
  });
  return own;
}

std::map<std::string, std::string> _lpstat_device_uris(std::string_view out,
                                                       const std::vector<std::string>& names) {
  std::map<std::string, std::string> uris;
  each_line(out, [&](std::string_view line) {
    const std::string* owner = nullptr;
    for (const auto& n : names)
      if (names_queue(line, n) && (!owner || n.size() > owner->size())) owner = &n;
    // The first line of a queue counts, as it does when the queue is asked for alone.
    if (owner && !uris.count(*owner)) uris[*owner] = _lpstat_device_uri(line);
  });
  return uris;
}

}  // namespace vm
