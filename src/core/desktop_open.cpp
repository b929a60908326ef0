#include "core/desktop_open.h"

#include <chrono>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "core/win_text.h"
#endif

namespace vm {

ProcessResult open_with_desktop(const std::string& path_or_url) {
  if (path_or_url.empty() || path_or_url.front() == '-') {
    ProcessResult refused;
    refused.err = "Nothing to open.";
    return refused;
  }
#ifdef _WIN32
  // The shell's default "open" action: no program of ours is started.
  HINSTANCE h = ShellExecuteW(nullptr, L"open", widen(path_or_url).c_str(), nullptr, nullptr,
                              SW_SHOWNORMAL);
  ProcessResult r;
  r.started = true;
  // Values above 32 mean success.
  r.exit_code = reinterpret_cast<INT_PTR>(h) > 32 ? 0 : 1;
  if (r.exit_code != 0) r.err = "The system could not open it.";
  return r;
#else
#ifdef __APPLE__
  const char* tool = "open";
#else
  const char* tool = "xdg-open";
#endif
  ProcessOptions opts;
  // xdg-open returns once the handler is started; a desktop that asks first may take a while.
  opts.timeout = std::chrono::seconds(30);
  return run_process({tool, path_or_url}, opts);
#endif
}

}  // namespace vm
