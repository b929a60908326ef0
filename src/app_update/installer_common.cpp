/*
 * Gives the saved installer its file suffix and the shop its install hint, both chosen by the
 * system passed in and not by the build's own platform.
 */
#include "app_update/installer.h"
#include "core/text.h"

namespace vm::app_update {

std::string installer_suffix(SystemKind system, const PickedDownload& picked) {
  switch (system) {
    case SystemKind::mac:
      return ".dmg";
    case SystemKind::windows: {
      // Cuts the query and fragment and lowers the case first, so a path ending in "Setup.MSI?x=1"
      // still counts as an MSI. Without either mark the whole address is kept.
      std::string path = lower(picked.url.substr(0, picked.url.find_first_of("?#")));
      const bool msi = picked.field == "msi_url" ||
                       (path.size() >= 4 && path.compare(path.size() - 4, 4, ".msi") == 0);
      return msi ? ".msi" : ".exe";
    }
    case SystemKind::linux_desktop:
      return ".deb";
  }
  return ".bin";
}

std::string install_hint(SystemKind system) {
  switch (system) {
    case SystemKind::mac:
      return "Install quits Vellumark, replaces the app from the downloaded disk image, and "
             "relaunches it.";
    case SystemKind::windows:
      return "Install opens the downloaded Windows Setup; finish it to update Vellumark.";
    case SystemKind::linux_desktop:
      return "Install opens the downloaded Debian package in your system's software installer "
             "(it asks for your password); finish there, then restart Vellumark.";
  }
  return "";
}

}  // namespace vm::app_update
