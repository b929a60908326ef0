// Runs operating-system tools directly (argv, no shell), with a time limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vm {

struct ProcessResult {
  bool started = false;    // false when the program could not be started at all
  bool timed_out = false;  // the time limit ran out; the whole process group was killed
  int exit_code = -1;      // the exit status, or -1 when killed by a signal or not started
  std::string out;         // standard output
  std::string err;         // standard error
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

struct ProcessOptions {
  // No limit when empty (the cut's RAW send waits as long as the print system needs).
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10);
  std::string stdin_data;                         // written to the child's standard input
  std::map<std::string, std::string> extra_env;   // added to (or replacing in) the environment
};

// Starts argv[0] (searched on PATH) in a process group of its own, feeds stdin, collects both
// outputs and waits. On time-out the whole group gets SIGKILL, so grandchildren die too.
// Never throws for a failing tool; `started` is false when it could not run.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The tool's standard output, or "" when it could not start, failed, or ran out of time.
std::string run_output(const std::vector<std::string>& argv,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vm
