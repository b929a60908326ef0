// Opening a folder, a file or a web address with the desktop's default program.
#pragma once

#include <string>

#include "core/process.h"

namespace vm {

// Hands `path_or_url` to `xdg-open` (found through PATH), started directly through the process
// runner (no shell) with a short time limit. A text starting with "-" is refused unstarted, so
// no value is ever read as an option of the tool. Never throws.
ProcessResult open_with_desktop(const std::string& path_or_url);

}  // namespace vm
