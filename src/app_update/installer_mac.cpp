// macOS: the downloaded disk image is installed by the quit-and-install script, started in a
// session of its own so that it outlives the program it replaces. Opening any other file goes
// to the desktop (`open`).
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "app_update/installer.h"
#include "app_update/mac_install_helper.h"
#include "core/desktop_open.h"
#include "core/fs.h"
#include "core/text.h"

#ifndef VELLUMARK_MAC_SIGNING_TEAM
#define VELLUMARK_MAC_SIGNING_TEAM ""
#endif

namespace vm::app_update {
namespace {

// The nearest folder above the running executable whose name ends in ".app".
std::filesystem::path running_bundle() {
  char buf[PATH_MAX];
  uint32_t size = sizeof(buf);
  if (_NSGetExecutablePath(buf, &size) != 0) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(buf, ec);
  for (std::filesystem::path dir = p.parent_path(); !dir.empty() && dir != dir.parent_path();
       dir = dir.parent_path())
    if (dir.extension() == ".app") return dir;
  return {};
}

}  // namespace

InstallerStart open_installer_file(SystemKind, const std::filesystem::path& file) {
  ProcessResult r = open_with_desktop(file.string());
  if (r.ok()) return {true, "", Json::object()};
  std::string why = trim(r.err);
  return {false, why.empty() ? std::string("Could not open the installer.") : why, Json::object()};
}

InstallerStart schedule_mac_quit_and_install(const std::filesystem::path& installer_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(installer_path, ec))
    return {false, "No pending installer downloaded yet.", Json::object()};
  std::filesystem::path dest = running_bundle();
  if (dest.empty()) dest = "/Applications/Vellumark.app";
  const std::filesystem::path script = installer_path.parent_path() / MAC_INSTALL_SCRIPT_NAME;
  try {
    atomic_write(script, MAC_INSTALL_HELPER);
    std::filesystem::permissions(script, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace);
  } catch (const std::exception& e) {
    return {false, std::string("Could not write the install script: ") + e.what(),
            Json{{"path", installer_path.string()}}};
  }
  // Without a valid team identifier the script installs nothing and opens the image instead.
  const char* team =
      is_team_identifier(VELLUMARK_MAC_SIGNING_TEAM) ? VELLUMARK_MAC_SIGNING_TEAM : "";
  const std::string a0 = "/bin/bash", a1 = script.string(), a2 = installer_path.string(),
                    a3 = dest.string(), a4 = team;
  std::vector<char*> argv = {const_cast<char*>(a0.c_str()), const_cast<char*>(a1.c_str()),
                             const_cast<char*>(a2.c_str()), const_cast<char*>(a3.c_str()),
                             const_cast<char*>(a4.c_str()), nullptr};
  // Fork twice: the script is adopted by launchd, never left a zombie of this process, and
  // runs in a session of its own. Only async-signal-safe calls between fork and exec.
  pid_t child = fork();
  if (child < 0) return {false, "Could not start the install script.", Json{{"path", a2}}};
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {false, "Could not start the install script.", Json{{"path", a2}}};
  return {true, "",
          Json{{"quitting", true},
               {"path", a2},
               {"dest", a3},
               {"message", "Vellumark will quit, install the update, and relaunch."}}};
}

}  // namespace vm::app_update
