// What's new: shown until the running version is dismissed, stored in settings.json; and the
// update progress record that serialises pattern updates.
#include "updates/update_progress.h"
#include "updates/whats_new.h"

#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "shop_folder.h"

#include <set>

namespace vm::testing {
namespace {

// Marking goes through the settings writer, which takes the state lock itself.
class WhatsNewTest : public ShopFolderTest {
 protected:
  WhatsNewTest() : ShopFolderTest(false) {}
  static Json payload() {
    return with_state([](const StateLock& lock) { return whats_new_payload(lock); });
  }
};

TEST_F(WhatsNewTest, ShownOncePerVersion) {
  Json fresh = payload();
  EXPECT_EQ(fresh["show"], true);
  EXPECT_EQ(fresh["version"], APP_VERSION);
  EXPECT_EQ(fresh["seen_version"], "");
  ASSERT_EQ(fresh["items"].size(), 28u);
  EXPECT_EQ(fresh["items"][0]["id"], "estimate-to-invoice-057");
  EXPECT_EQ(fresh["items"][27]["id"], "mac-auto-quit");
  EXPECT_EQ(fresh["coming"].size(), 4u);

  Json seen = mark_whats_new_seen("   ");
  EXPECT_EQ(seen["show"], false);
  EXPECT_EQ(seen["seen_version"], APP_VERSION);
  // Stored in settings.json, so a restart keeps it.
  Json file = _load_json(data_ / "settings.json", Json());
  EXPECT_EQ(file["last_seen_whats_new_version"], APP_VERSION);
  with_state([](const StateLock& lock) {
    reset_state(lock);
    load_settings_file(lock);
  });
  EXPECT_EQ(payload()["show"], false);

  // Any other version counts, an older one included.
  for (const char* other : {"0.10.71", "0.10.72.1", "v0.10.72"})
    EXPECT_EQ(mark_whats_new_seen(other)["show"], true) << other;
  EXPECT_EQ(mark_whats_new_seen(std::string(" ") + APP_VERSION + " ")["show"], false);
}

TEST_F(WhatsNewTest, ItemIdsAreUniqueAndEveryItemSaysSomething) {
  std::set<std::string> ids;
  for (const auto& it : whats_new_items()) {
    EXPECT_TRUE(ids.insert(it.id).second) << it.id;
    EXPECT_GT(std::string(it.title).size(), 3u) << it.id;
    EXPECT_GT(std::string(it.body).size(), 20u) << it.id;
  }
}

TEST(UpdateProgress, OneRunAtATimeAndItsOutcomeStays) {
  UpdateProgress p;
  {
    UpdateRun first(p);
    ASSERT_TRUE(first.started());
    UpdateRun second(p);
    EXPECT_FALSE(second.started());
    p.stage("downloading", "Downloading the kit files", 1, 2);
    p.bytes(500, 2000);
    Json mid = p.to_json();
    EXPECT_EQ(mid["running"], true);
    EXPECT_EQ(mid["stage"], "downloading");
    EXPECT_EQ(mid["bytes"], 500);
    EXPECT_EQ(mid["total_bytes"], 2000);
    EXPECT_EQ(mid["steps"], 2);
    p.reset();  // a run in flight is left alone
    EXPECT_EQ(p.to_json()["running"], true);
    // `first` ends without an outcome, as when an exception leaves the route.
  }
  Json after = p.to_json();
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["stage"], "failed");
  EXPECT_EQ(after["ok"], false);
  UpdateRun again(p);
  EXPECT_TRUE(again.started());
  again.finish(true, "Patterns updated (v1) · 2 kit(s).");
  EXPECT_EQ(p.to_json()["message"], "Patterns updated (v1) · 2 kit(s).");
  EXPECT_EQ(p.to_json()["stage"], "done");
}

}  // namespace
}  // namespace vm::testing
