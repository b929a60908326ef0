// The download's size cap against the feed stand-in (scripts/peers/feed): an installer one byte
// longer than the cap is refused with nothing kept, one of exactly the cap is taken. Skipped
// without VM_FEED_URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_update/app_update.h"
#include "app_update/pending.h"

namespace vm::app_update {
namespace {

namespace fs = std::filesystem;

TEST(AppUpdateDownload, TheSizeCapRefusesALongerInstallerAndKeepsNothing) {
  const char* feed = std::getenv("VM_FEED_URL");
  const char* ca = std::getenv("VM_FEED_CA");
  if (feed == nullptr || ca == nullptr)
    GTEST_SKIP() << "VM_FEED_URL is not set (scripts/peers/feed)";
  char tmpl[] = "/tmp/vm-app-update-cap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  AppUpdateEnv env;
  env.local_version = "0.10.72";
  env.output_dir = dir;
  env.custom_feed = std::string(feed) + "/app-good/version.json";
  env.trust_file = ca;

  Json r = download_app_update(env, "", "");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const fs::path file = r["path"].get<std::string>();
  const size_t size = fs::file_size(file);
  fs::remove(file);
  clear_pending(env);

  env.max_download_bytes = size - 1;
  r = download_app_update(env, "", "");
  EXPECT_EQ(r, (Json{{"ok", false},
                     {"error", "Download failed: the file is larger than " +
                                   std::to_string(size - 1) + " bytes."}}));
  EXPECT_TRUE(fs::is_empty(dir / PENDING_DIR));
  EXPECT_EQ(load_state(dir), Json::object());
  Json progress = download_progress();
  EXPECT_EQ(progress["running"], false);
  EXPECT_EQ(progress["ok"], false);
  EXPECT_EQ(progress["message"], r["error"]);

  env.max_download_bytes = size;
  r = download_app_update(env, "", "");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(fs::file_size(file), size);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::app_update
