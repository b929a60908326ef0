// The macOS quit-and-install script, run with bash against stand-ins for the macOS tools
// (osascript, pgrep, killall, hdiutil, codesign, ditto, xattr, open, and sleep so that nothing
// waits): the signed bundle replaces the application, an unsigned one or a build without a team
// leaves it in place and opens the disk image, a program that does not quit is killed after 20
// looks, and the program is always relaunched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app_update/mac_install_helper.h"
#include "core/fs.h"
#include "core/process.h"

namespace vm::app_update {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder with the fake tools, their call log and an installed
// application whose version file says old. The tests judge the script by that version file and by
// the order and number of the logged calls.
class MacInstallScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-mac-install-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fakes_ = dir_ / "bin";
    fs::create_directories(fakes_);
    log_ = dir_ / "tools.log";
    const std::string logp = log_.string();
    // Writes a fake tool that first logs its name and arguments and then runs body. The arguments
    // are joined by spaces, so the quoting is lost and expected lines are written without it.
    auto tool = [&](const std::string& name, const std::string& body) {
      atomic_write(fakes_ / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + logp + "'\n" + body);
      chmod((fakes_ / name).c_str(), 0755);
    };
    const std::string f = fakes_.string();
    tool("sleep", "");
    tool("osascript", "");
    tool("killall", "");
    tool("xattr", "");
    tool("open", "");
    // Running for as many looks as the counter says.
    tool("pgrep", "n=$(cat '" + f + "/running')\n[ \"$n\" -gt 0 ] || exit 1\necho $((n - 1)) > '" +
                      f + "/running'\nexit 0\n");
    // The mount point is the fifth argument of attach, after -nobrowse, -quiet and -mountpoint.
    // Detach names it last, and there the payload is removed again, so the script finds an empty
    // folder as after a real unmount.
    tool("hdiutil",
         "if [ \"$1\" = attach ]; then mkdir -p \"$5/Payload/Vellumark.app/Contents\" && "
         "echo new > \"$5/Payload/Vellumark.app/Contents/version\"; "
         "else for a; do last=$a; done; rm -rf \"$last/Payload\"; fi\n");
    // The exit code is read at each call, so a test can change the verdict with set() without
    // writing the tool again.
    tool("codesign", "exit $(cat '" + f + "/codesign_rc')\n");
    tool("ditto", "cp -R \"$1\" \"$2\"\n");
    set("running", "0");
    set("codesign_rc", "0");
    dest_ = dir_ / "Applications" / "Vellumark.app";
    fs::create_directories(dest_ / "Contents");
    atomic_write(dest_ / "Contents" / "version", "old\n");
    script_ = dir_ / MAC_INSTALL_SCRIPT_NAME;
    atomic_write(script_, MAC_INSTALL_HELPER);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets a value that a fake tool reads when it runs: running is the number of looks pgrep still
  // answers with yes, codesign_rc is the exit code of codesign.
  void set(const std::string& name, const std::string& value) {
    atomic_write(fakes_ / name, value + "\n");
  }

  // Runs the script; the tools' calls, one per line.
  std::vector<std::string> run(const std::string& installer, const std::string& team) {
    ProcessOptions opts;
    opts.timeout = std::chrono::seconds(60);
    // The fakes must come first so that they hide real tools of the same name. The system folders
    // stay on the path for cp, mkdir, cat and the like, which the fakes themselves need.
    opts.extra_env["PATH"] = fakes_.string() + ":/usr/bin:/bin";
    ProcessResult r =
        run_process({"bash", script_.string(), installer, dest_.string(), team}, opts);
    // The script has to end with success in every test, also where it refuses the bundle or has to
    // kill the program.
    EXPECT_TRUE(r.ok()) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_).value_or(""));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }
  // Matches by prefix because the mount point and the staged copy have endings that change from
  // run to run.
  static bool any_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Gives the version with its newline, or an empty string when the application is gone, so a lost
  // bundle fails the comparison too.
  std::string installed() const { return read_file(dest_ / "Contents" / "version").value_or(""); }
  // Nothing but the application is left beside it.
  std::vector<std::string> beside_dest() const {
    std::vector<std::string> out;
    // A staged copy or a backup that the script forgot to remove would show up here as a second
    // name.
    for (const auto& e : fs::directory_iterator(dest_.parent_path()))
      out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_, fakes_, log_, dest_, script_;
};

TEST_F(MacInstallScriptTest, ASignedBundleReplacesTheApplicationAndRelaunchesIt) {
  set("running", "2");  // quits after two looks
  // The upper-case extension is deliberate: the script has to recognise a disk image in either
  // case.
  const std::string dmg = (dir_ / "Vellumark-0.11.3.DMG").string();
  auto log = run(dmg, "ABCDE12345");
  EXPECT_EQ(installed(), "new\n");
  EXPECT_EQ(beside_dest(), std::vector<std::string>{"Vellumark.app"});
  EXPECT_EQ(log.front(), "sleep 0.9");
  EXPECT_EQ(count(log, "osascript -e tell application \"Vellumark\" to quit"), 1);
  EXPECT_EQ(count(log, "pgrep -x Vellumark"), 5);  // two while running, the third ends the wait
  EXPECT_EQ(count(log, "sleep 0.4"), 2);
  EXPECT_FALSE(any_starting(log, "killall"));
  EXPECT_TRUE(any_starting(log, "hdiutil attach -nobrowse -quiet -mountpoint /tmp/vellumark-upd-"));
  EXPECT_TRUE(any_starting(log,
                           "codesign --verify --deep --strict -R==anchor apple generic and "
                           "certificate leaf[subject.OU] = \"ABCDE12345\" /tmp/vellumark-upd-"));
  // The attributes are cleared on a copy next to the application, not on the application itself.
  EXPECT_TRUE(any_starting(log, "xattr -cr " + dest_.string() + ".new-"));
  EXPECT_TRUE(any_starting(log, "hdiutil detach -force -quiet /tmp/vellumark-upd-"));
  EXPECT_EQ(count(log, "open " + dmg), 0);
  EXPECT_EQ(log.back(), "open -a Vellumark");
}

TEST_F(MacInstallScriptTest, AnUnverifiedBundleLeavesTheApplicationAndOpensTheImage) {
  const std::string dmg = (dir_ / "Vellumark-0.11.3.dmg").string();
  for (const char* team : {"ABCDE12345", ""}) {
    SCOPED_TRACE(team);
    // The fakes append to the log, so without this the second round would also count the first
    // round's calls.
    fs::remove(log_);
    set("codesign_rc", "1");
    auto log = run(dmg, team);
    EXPECT_EQ(installed(), "old\n");
    EXPECT_EQ(beside_dest(), std::vector<std::string>{"Vellumark.app"});
    // Without a team there is nothing to check the signature against, so codesign is not called at
    // all and the bundle counts as unverified.
    EXPECT_EQ(any_starting(log, "codesign"), std::string(team) != "");
    // No copy is made before the signature has been accepted.
    EXPECT_FALSE(any_starting(log, "ditto"));
    EXPECT_EQ(count(log, "open " + dmg), 1);
    EXPECT_EQ(log.back(), "open -a Vellumark");
  }
}

TEST_F(MacInstallScriptTest, AProgramThatDoesNotQuitIsKilledAfterTwentyLooks) {
  set("running", "999");
  auto log = run((dir_ / "Vellumark-0.11.3.dmg").string(), "ABCDE12345");
  // The counter starts far above 20, so the program still seems to run when the wait gives up.
  EXPECT_EQ(count(log, "sleep 0.4"), 20);
  EXPECT_EQ(count(log, "killall Vellumark"), 1);
  // The fake killall does not lower the counter, so the plain kill seems to fail and the forced
  // one follows. The installation then goes on as usual.
  EXPECT_EQ(count(log, "killall -9 Vellumark"), 1);
  EXPECT_EQ(installed(), "new\n");
}

TEST_F(MacInstallScriptTest, AnyOtherInstallerIsOpenedForTheShop) {
  const std::string pkg = (dir_ / "Vellumark-0.11.3.pkg").string();
  auto log = run(pkg, "ABCDE12345");
  // Only a disk image is mounted. A .pkg is opened once and the installed application stays as it
  // was, but the relaunch still comes last.
  EXPECT_FALSE(any_starting(log, "hdiutil"));
  EXPECT_EQ(count(log, "open " + pkg), 1);
  EXPECT_EQ(installed(), "old\n");
  EXPECT_EQ(log.back(), "open -a Vellumark");
}

TEST(MacInstallHelper, TeamIdentifiers) {
  EXPECT_TRUE(is_team_identifier("ABCDE12345"));
  // A valid identifier is ten upper-case letters or digits. Each bad value breaks one part of
  // that: lower case, nine characters, eleven, a space, and a quote, which would end the quoted
  // value in the codesign requirement.
  for (const char* bad :
       {"", "abcde12345", "ABCDE1234", "ABCDE123456", "ABCDE 1234", "ABC\"E12345"})
    EXPECT_FALSE(is_team_identifier(bad)) << bad;
  EXPECT_FALSE(is_team_identifier(nullptr));
}

}  // namespace
}  // namespace vm::app_update
