// Handing a file or a web address to the desktop's default program: `xdg-open` (found through
// PATH) on Linux and the BSDs, `open` on macOS, run directly through the process runner (no
// shell) with a time limit; on Windows the shell's default "open" action (ShellExecuteW).
//
// Thread rule: blocking; never call with the state lock held.
#pragma once

#include <string>

#include "core/process.h"

namespace vm {

// Opens `path_or_url` with the desktop's default handler. The result is the tool's run: ok()
// when it started and exited 0. A value starting with "-" is refused (not started), so it can
// never be read as an option of the tool.
ProcessResult open_with_desktop(const std::string& path_or_url);

}  // namespace vm
