// Windows: the downloaded setup program, started by the shell once its signature checks out.
#include "app_update/installer.h"
#include "app_update/win32_installer.h"

#ifndef VELLUMARK_WINDOWS_SIGNER
#define VELLUMARK_WINDOWS_SIGNER ""
#endif

namespace vm::app_update {

InstallerStart open_installer_file(SystemKind, const std::filesystem::path& file) {
  const std::u8string u8 = file.u8string();
  std::string error =
      win32_open_signed_installer(std::string(u8.begin(), u8.end()), VELLUMARK_WINDOWS_SIGNER);
  if (!error.empty()) return {false, error, Json::object()};
  return {true, "", Json::object()};
}

InstallerStart schedule_mac_quit_and_install(const std::filesystem::path&) {
  return {false, "This build of Vellumark cannot install macOS updates.", Json::object()};
}

}  // namespace vm::app_update
