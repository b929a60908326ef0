// Starting a downloaded installer, one interface for every system. Each system's way lives in
// its own file, compiled on that system only: macOS (the detached quit-and-install script),
// Windows (the shell's default action after the Authenticode check), and Linux and other
// Unix desktops (the package opened with the desktop's installer through xdg-open).
//
// Thread rule: blocking (processes run); never call with the state lock held.
#pragma once

#include <filesystem>
#include <string>

#include "app_update/manifest.h"
#include "core/json.h"

namespace vm::app_update {

// The installer suffix of the file the program saves for a system (".dmg", ".exe", ".msi",
// ".deb"): the picked field and the address say whether a Windows download is an MSI.
std::string installer_suffix(SystemKind system, const PickedDownload& picked);

// What install does on this system, in the shop's words (shown before the shop presses it).
std::string install_hint(SystemKind system);

struct InstallerStart {
  bool ok = false;
  std::string error;            // why it did not start, for the shop
  Json extra = Json::object();  // further reply fields (`quitting`, `dest` on macOS)
};

// Opens the installer file for the shop to finish (Windows, Linux): the file has passed its
// checksum before this is called.
InstallerStart open_installer_file(SystemKind system, const std::filesystem::path& file);

// macOS: writes the quit-and-install script beside the installer and starts it detached. On
// other systems' builds it refuses.
InstallerStart schedule_mac_quit_and_install(const std::filesystem::path& installer_path);

}  // namespace vm::app_update
