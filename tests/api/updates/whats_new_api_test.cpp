// What's new over HTTP: shown on a fresh data folder, dismissed once per version, kept across a
// restart, and part of /api/state.
#include "api_harness.h"

namespace vm::testing {
namespace {

class WhatsNewApiTest : public ApiTest {};

TEST_F(WhatsNewApiTest, ShownOnceThenNotAgainForTheSameVersion) {
  Json fresh = get("/api/whats-new").json();
  EXPECT_EQ(fresh["ok"], true);
  EXPECT_EQ(fresh["show"], true);
  EXPECT_EQ(fresh["version"], APP_VERSION);
  EXPECT_EQ(fresh["items"].size(), 28u);
  EXPECT_EQ(get("/api/state").json()["whats_new"]["show"], true);

  HttpResult r = post("/api/whats-new/seen", Json::object());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["show"], false);
  EXPECT_EQ(r.json()["seen_version"], APP_VERSION);
  EXPECT_EQ(get("/api/state").json()["whats_new"]["show"], false);

  start();  // the dismissal is in settings.json
  EXPECT_EQ(get("/api/whats-new").json()["show"], false);
  EXPECT_EQ(post("/api/whats-new/seen", Json{{"version", "0.0.1"}}).json()["show"], true);
  EXPECT_EQ(get("/api/whats-new").json()["seen_version"], "0.0.1");
}

}  // namespace
}  // namespace vm::testing
