// The pending download and the check against a manifest handed in (no network): the state
// file's form, the pending status, a stale download cleared, and open/install without one.
#include "app_update/pending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_update/app_update.h"
#include "core/fs.h"

namespace vm::app_update {
namespace {

namespace fs = std::filesystem;

class PendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-app-update-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    env_.local_version = "0.10.72";
    env_.output_dir = dir_;
    // Never fetched: every check below is handed its manifest.
    env_.version_feed = "https://127.0.0.1:9/none/version.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A downloaded file of `version` recorded as pending.
  fs::path put_pending(const std::string& version) {
    fs::path file = pending_dir(dir_) / ("Vellumark-" + version + ".deb");
    atomic_write(file, "package");
    save_state(dir_, Json{{"version", version},
                          {"path", file.string()},
                          {"downloaded_at", "2026-01-02T03:04:05Z"},
                          {"install_on_restart", true}});
    return file;
  }

  fs::path dir_;
  AppUpdateEnv env_;
};

TEST_F(PendingTest, StateFileFormAndPublicStatus) {
  EXPECT_EQ(load_state(dir_), Json::object());
  atomic_write(dir_ / STATE_NAME, "[1, 2]");
  EXPECT_EQ(load_state(dir_), Json::object());  // not an object counts as {}
  fs::path file = put_pending("0.11.0");
  EXPECT_EQ(*read_file(dir_ / STATE_NAME),
            "{\n  \"version\": \"0.11.0\",\n  \"path\": \"" + file.string() +
                "\",\n  \"downloaded_at\": \"2026-01-02T03:04:05Z\",\n  \"install_on_restart\": "
                "true\n}\n");
  Json pub = pending_public(dir_, load_state(dir_));
  EXPECT_EQ(pub, (Json{{"ready", true},
                       {"install_on_restart", true},
                       {"version", "0.11.0"},
                       {"path", file.string()},
                       {"downloaded_at", "2026-01-02T03:04:05Z"}}));
  // A path outside the pending folder is never ready, even when the file exists.
  save_state(dir_, Json{{"version", "0.11.0"},
                        {"path", (dir_ / STATE_NAME).string()},
                        {"install_on_restart", true}});
  pub = pending_public(dir_, load_state(dir_));
  EXPECT_EQ(pub["ready"], false);
  EXPECT_EQ(pub["path"], "");
  EXPECT_EQ(pub["install_on_restart"], false);
}

TEST_F(PendingTest, CheckWithAHandedManifest) {
  Json padded = {{"app_version", "0.10.72.0"}, {"deb_url", "https://h/x.deb"}};
  Json s = check_app_update(env_, &padded);
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["available"], false);
  EXPECT_EQ(s["message"], "App current (0.10.72).");
  EXPECT_EQ(s["feed_url"], "(founder feed)");
  EXPECT_EQ(s["checksum_published"], false);

  env_.system = SystemKind::mac;
  Json dmg = {
      {"dmg_url", {{"url", "https://h/Vellumark-0.11.3.dmg"}, {"sha256", std::string(64, 'f')}}},
      {"release_notes", "Notes."}};
  s = check_app_update(env_, &dmg);
  EXPECT_EQ(s["available"], true);
  EXPECT_EQ(s["remote_version"], "0.11.3");
  EXPECT_EQ(s["download_url"], "https://h/Vellumark-0.11.3.dmg");
  EXPECT_EQ(s["notes"], "Notes.");
  EXPECT_EQ(s["message"], "New Vellumark 0.11.3 available.");
  EXPECT_EQ(s["checksum_published"], true);
}

TEST_F(PendingTest, ADownloadTheProgramCaughtUpWithIsCleared) {
  Json m = {{"app_version", "0.11.0"}, {"deb_url", "https://h/x.deb"}};
  fs::path file = put_pending("0.11.0");
  // Still newer than the running program: stays pending.
  EXPECT_EQ(check_app_update(env_, &m)["pending"]["ready"], true);
  // After 0.11.0 runs, the first check clears it; the file stays on disk.
  env_.local_version = "0.11.0";
  Json s = check_app_update(env_, &m);
  EXPECT_EQ(s["pending"]["ready"], false);
  EXPECT_EQ(load_state(dir_), Json::object());
  EXPECT_TRUE(fs::exists(file));
  // A pending download without a version is cleared too.
  env_.local_version = "0.10.72";
  put_pending("");
  EXPECT_EQ(check_app_update(env_, &m)["pending"]["ready"], false);
}

TEST_F(PendingTest, OpenAndInstallWithoutADownload) {
  EXPECT_EQ(open_pending_installer(env_),
            (Json{{"ok", false}, {"error", "No pending installer downloaded yet."}}));
  Json r = install_on_restart(env_);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["installed"], false);
  EXPECT_EQ(r["message"], "No pending app update to install.");
  // A pending file whose checksum was never recorded is not opened: it is deleted.
  fs::path file = put_pending("0.11.0");
  r = install_on_restart(env_);
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(load_state(dir_), Json::object());
  // Clearing writes {} and leaves the file.
  file = put_pending("0.11.0");
  EXPECT_EQ(clear_pending(env_)["pending"]["ready"], false);
  EXPECT_EQ(*read_file(dir_ / STATE_NAME), "{}\n");
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace vm::app_update
