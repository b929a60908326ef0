#include "core/desktop_open.h"

#include <chrono>

namespace vm {

ProcessResult open_with_desktop(const std::string& path_or_url) {
  if (path_or_url.empty() || path_or_url.front() == '-') {
    ProcessResult refused;
    refused.err = "Nothing to open.";
    return refused;
  }
#ifdef __APPLE__
  const char* tool = "open";
#else
  const char* tool = "xdg-open";
#endif
  ProcessOptions opts;
  // xdg-open returns once the handler is started; a desktop that asks first may take a while.
  opts.timeout = std::chrono::seconds(30);
  return run_process({tool, path_or_url}, opts);
}

}  // namespace vm
