#include "core/desktop_open.h"

#include <chrono>

namespace vm {

ProcessResult open_with_desktop(const std::string& path_or_url) {
  if (path_or_url.empty() || path_or_url[0] == '-') {
    ProcessResult refused;
    refused.err = "refused to open \"" + path_or_url + "\"";
    return refused;
  }
  ProcessOptions o;
  // xdg-open hands the address to the desktop's opener and returns; a tool that hangs is cut.
  o.timeout = std::chrono::seconds(10);
  return run_process({"xdg-open", path_or_url}, o);
}

}  // namespace vm
