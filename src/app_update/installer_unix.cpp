// Linux and other Unix desktops: the downloaded package goes to the desktop's default handler
// for its type (for a .deb, the software installer), which asks the shop to confirm.
#include "app_update/installer.h"
#include "core/desktop_open.h"
#include "core/text.h"

namespace vm::app_update {

InstallerStart open_installer_file(SystemKind system, const std::filesystem::path& file) {
  if (system != SystemKind::linux_desktop)
    return {false, "This build of Vellumark cannot start that system's installer.", Json::object()};
  ProcessResult r = open_with_desktop(file.string());
  if (r.ok()) return {true, "", Json::object()};
  if (!r.started) return {false, "Could not start xdg-open to open the package.", Json::object()};
  if (r.timed_out) return {false, "xdg-open did not finish in time.", Json::object()};
  std::string why = trim(r.err);
  return {false,
          why.empty()
              ? "xdg-open could not open the package (exit " + std::to_string(r.exit_code) + ")."
              : why,
          Json::object()};
}

InstallerStart schedule_mac_quit_and_install(const std::filesystem::path&) {
  return {false, "This build of Vellumark cannot install macOS updates.", Json::object()};
}

}  // namespace vm::app_update
