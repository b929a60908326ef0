// Handing things to the desktop: a web address to the default browser, a saved file to the
// file manager. The tools run directly through the process runner (no shell), with a time
// limit; never call these with the state lock held.
#pragma once

#include <filesystem>
#include <string>

namespace vm {

struct DesktopOpen {
  bool ok = false;
  std::string error;  // why the tool could not run or refused, or ""
};

// macOS "open URL", Windows "explorer URL", elsewhere "xdg-open URL". Only http and https
// addresses are handed on.
DesktopOpen open_in_browser(const std::string& url);

// macOS "open -R path" (the file selected in Finder), Windows "explorer /select,path",
// elsewhere "xdg-open" with the file's folder. The outcome is the caller's to ignore.
DesktopOpen reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace vm
