/*
 * Runs the platform's own opener tool and turns its outcome into a DesktopOpen. Both public
 * functions choose the arguments by platform and leave the waiting and error text to run_tool.
 */
#include "invoices/desktop_open.h"

#include <chrono>
#include <vector>

#include "app_shell/state.h"
#include "core/process.h"
#include "core/text.h"

namespace vm {
namespace {

DesktopOpen run_tool(const std::vector<std::string>& argv) {
  ProcessOptions opts;
  opts.timeout = std::chrono::seconds(15);
  ProcessResult r = run_process(argv, opts);
  if (!r.started) return {false, "Could not start " + argv[0] + "."};
  if (r.timed_out) return {false, argv[0] + " did not finish in time."};
  if (r.exit_code != 0) {
    std::string why = trim(r.err);
    // The tool's own error output is preferred; if it is blank, the text reads like "xdg-open
    // failed (exit 3)."
    return {false,
            why.empty() ? argv[0] + " failed (exit " + std::to_string(r.exit_code) + ")." : why};
  }
  return {true, ""};
}

}  // namespace

DesktopOpen open_in_browser(const std::string& url) {
  // Checked before any tool runs, so file paths, other schemes and text starting with a dash are
  // never passed on.
  if (!starts_with_icase(url, "http://") && !starts_with_icase(url, "https://"))
    return {false, "Only web addresses are opened in the browser."};
  std::string os = platform_name();
  if (os == "Mac") return run_tool({"open", url});
  if (os == "Windows") return run_tool({"explorer", url});
  return run_tool({"xdg-open", url});
}

DesktopOpen reveal_in_file_manager(const std::filesystem::path& file) {
  std::string os = platform_name();
  if (os == "Mac") return run_tool({"open", "-R", file.string()});
  if (os == "Windows") return run_tool({"explorer", "/select," + file.string()});
  return run_tool({"xdg-open", file.parent_path().string()});
}

}  // namespace vm
