// Pattern updates over HTTP against the loopback feed stand-in (scripts/peers/feed): checks,
// a full update and the next publication, hostile and broken downloads, a slow download with its
// progress, and certificate checks. The program trusts the stand-in's test authority because the
// test puts it at ROOT/cacert.pem.
#include "api_harness.h"
#include "svg_fixtures.h"

#include "core/crypto.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unset and empty variables look the same to the caller, which lets SetUp skip on either.
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The ids keep the order of the reply, so comparing the result with a list also checks how the
// kits are sorted. A kit without a string id throws and fails the test.
std::vector<std::string> kit_ids(const Json& reply) {
  std::vector<std::string> out;
  for (const auto& k : reply["kits"]) out.push_back(k["id"].get<std::string>());
  return out;
}

// The pointer leads into the JSON that was passed in and is valid only as long as that lives. With
// a temporary reply it may be compared with nullptr inside the same expression but not kept.
// Callers that dereference it expect the id to be present.
const Json* find_id(const Json& kits, const std::string& id) {
  for (const auto& k : kits)
    if (k.value("id", "") == id) return &k;
  return nullptr;
}

// A missing or null field counts as not containing the text, so a reply without an error fails the
// expectation instead of throwing.
bool contains(const Json& v, const std::string& needle) {
  return v.is_string() && v.get<std::string>().find(needle) != std::string::npos;
}

class FeedApiTest : public ApiTest {
 protected:
  // The feed address and the authority file must be known before ApiTest::SetUp, because prepare()
  // uses both. When either is missing the test is skipped and the program is not set up.
  void SetUp() override {
    feed_ = env_or("VM_FEED_URL");
    ca_ = env_or("VM_FEED_CA");
    if (feed_.empty() || ca_.empty()) GTEST_SKIP() << "VM_FEED_URL is not set (scripts/peers/feed)";
    ApiTest::SetUp();
  }

  void prepare() override {
    fs::copy_file(ca_, root_ / "cacert.pem");
    // Each piece named in the catalog below gets a real drawing of 26 by 17 inches, so kits can be
    // placed as well as listed.
    for (const char* f : {"kits/shop-own/LFR.svg", "kits/shop-own/RFR.svg", "kits/shop-taken/A.svg",
                          "kits/old-feed/DOOR.svg"})
      write_text(data_ / f, sized_rect_svg(26, 17, "in"));
    auto piece = [](const std::string& name, const std::string& svg) {
      return Json{{"name", name}, {"svg", svg}};
    };
    // The three kits stand for the three outcomes of a merge. shop-own belongs to the shop and is
    // not published, so it must stay. shop-taken shares its id with a published kit and is
    // replaced. old-feed is not the shop's own and is no longer published, so it goes. The version
    // 2024.05.01 is older than feed-a's 2025.07.01, which makes the patterns "behind".
    Json catalog = {
        {"version", "2024.05.01"},
        {"pattern_pipeline", "legacy-local-v1"},
        {"kits",
         {{{"id", "shop-own"}, {"label", "2019 Shop Import"}, {"shop_local", true},
           {"notes", "cut from the shop's own template"},
           {"pieces", {piece("LEFT FRONT ROLLUP", "kits/shop-own/LFR.svg"),
                       piece("RIGHT FRONT ROLLUP", "kits/shop-own/RFR.svg")}}},
          {{"id", "shop-taken"}, {"label", "Shop Taken"}, {"shop_local", true},
           {"pieces", {piece("A", "kits/shop-taken/A.svg")}}},
          {{"id", "old-feed"}, {"label", "Old Feed Kit"}, {"shop_local", false},
           {"pieces", {piece("DOOR", "kits/old-feed/DOOR.svg")}}}}}};
    write_text(data_ / "catalog.json", dump_store(catalog, true));
    write_settings("feed-a/latest.json");
  }

  // An empty manifest leaves update_url empty, so the program turns to the built-in feed given as
  // the second argument. The program's own feed always points under none/, which keeps it out of
  // the pattern tests.
  void write_settings(const std::string& manifest, const std::string& builtin = "none/latest.json") {
    write_text(data_ / "settings.json",
               dump_store(Json{{"update_url", manifest.empty() ? "" : feed_ + "/" + manifest},
                               {"pattern_feed_url", feed_ + "/" + builtin},
                               {"app_update_feed_url", feed_ + "/none/version.json"}}));
  }
  // Points the program at another feed (a restart reads the settings again).
  void use_feed(const std::string& manifest, const std::string& builtin = "none/latest.json") {
    stop();
    write_settings(manifest, builtin);
    start();
  }

  // Failed and unneeded updates also answer with status 200, so callers must read ok and applied
  // from the body.
  Json apply() {
    HttpResult r = post("/api/updates/apply", Json::object());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }

  // Every file of the data folder with its bytes.
  std::map<std::string, std::string> data_files() const {
    std::map<std::string, std::string> out;
    // Paths relative to the data folder are the keys, so comparing two of these maps reveals
    // added, removed and changed files. Folders are left out, which means an empty leftover folder
    // would not show here.
    for (const auto& e : fs::recursive_directory_iterator(data_))
      if (e.is_regular_file()) out[fs::relative(e.path(), data_).string()] = read_text(e.path());
    return out;
  }

  std::string feed_, ca_;
};

TEST_F(FeedApiTest, FullUpdateBringsKitsThatNestAndKeepsTheShopsOwnKit) {
  Json check = get("/api/updates/check").json();
  ASSERT_EQ(check["ok"], true) << check.dump();
  EXPECT_EQ(check["configured"], true);
  EXPECT_EQ(check["patterns"], "behind");
  EXPECT_EQ(check["catalog_version"], "2024.05.01");
  EXPECT_EQ(check["remote_catalog_version"], "2025.07.01");
  EXPECT_EQ(check["feed_url"], feed_ + "/feed-a/latest.json");
  EXPECT_EQ(check["pattern_notes"], "Three published kits.");
  // With the scope "patterns" the check leaves out the program's own update and marks that part as
  // skipped, while the pattern result stays the same.
  Json quiet = post("/api/updates/check", Json{{"scope", "patterns"}}).json();
  EXPECT_EQ(quiet["scope"], "patterns");
  EXPECT_EQ(quiet["app_update"]["skipped"], true);
  EXPECT_EQ(quiet["patterns"], "behind");

  Json r = apply();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["applied"], true);
  EXPECT_EQ(r["files"], (Json{"kits", "catalog.json", "film_catalog.json", "merged catalog"}));
  EXPECT_EQ(r["catalog_version"], "2025.07.01");
  // Three published kits plus shop-own make four: shop-taken was replaced under its own id, and
  // old-feed was dropped.
  EXPECT_EQ(r["kit_count"], 4);
  EXPECT_EQ(r["message"], "Patterns updated (v2025.07.01) · 4 kit(s).");

  // The same checks run straight after the update and again after a restart, so a merge that
  // reached only the running program and not the disk would fail the second time.
  auto verify = [&](const char* when) {
    SCOPED_TRACE(when);
    Json kits = get("/api/kits").json();
    EXPECT_EQ(kit_ids(kits), (std::vector<std::string>{"feed-civic-2022", "feed-f150-2023",
                                                        "shop-taken", "shop-own"}));
    EXPECT_EQ(kits["catalog_version"], "2025.07.01");
    // The published kit took the place of the shop's kit of the same id; pieces pointing out of
    // kits/ were dropped, the piece given as `file` kept.
    EXPECT_EQ((*find_id(kits["kits"], "shop-taken"))["label"], "2021 Published Taken");
    EXPECT_EQ((*find_id(kits["kits"], "feed-f150-2023"))["pieces"],
              (Json{"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
    // Placing a kit needs its drawings as well as its catalog entry, so two placed pieces show
    // that the files arrived where the catalog points.
    Json kit = post("/api/kit", Json{{"kit_id", "feed-f150-2023"}}).json();
    ASSERT_EQ(kit["ok"], true) << kit.dump();
    EXPECT_EQ(kit["placed"].size(), 2u) << kit.dump();
    kit = post("/api/kit", Json{{"kit_id", "shop-own"}}).json();
    ASSERT_EQ(kit["ok"], true) << kit.dump();
    EXPECT_EQ(kit["placed"].size(), 2u);
    Json state = get("/api/state").json();
    EXPECT_EQ(state["film_catalog"]["brands"][0]["name"], "Feedshield");
    EXPECT_EQ(state["catalog_version"], "2025.07.01");
  };
  verify("after the update");
  // The stored file is checked too, because the shop_local flag decides what a later publication
  // may remove: shop-own keeps true, while kits from the feed are stored with false.
  Json stored = parse_json(read_text(data_ / "catalog.json")).value_or(Json());
  EXPECT_EQ((*find_id(stored["kits"], "shop-own"))["notes"], "cut from the shop's own template");
  EXPECT_EQ((*find_id(stored["kits"], "shop-own"))["shop_local"], true);
  EXPECT_EQ((*find_id(stored["kits"], "feed-civic-2022"))["shop_local"], false);
  EXPECT_TRUE(fs::is_regular_file(data_ / "kits/feed-civic-2022/LFR.svg"));
  EXPECT_FALSE(fs::exists(root_ / "kits"));  // nothing goes to the program folder
  EXPECT_FALSE(fs::exists(root_ / "film_catalog.json"));

  start();
  verify("after a restart");
  Json again = get("/api/updates/check").json();
  EXPECT_EQ(again["patterns"], "current");
  // Applying again with nothing new is a success without a merge: applied is false and
  // already_current tells it apart from a failure.
  Json second = apply();
  EXPECT_EQ(second["applied"], false);
  EXPECT_EQ(second["already_current"], true);
  EXPECT_EQ(second["message"],
            "Already current — patterns 2025.07.01, 4 kit(s). Nothing new to merge.");
}

TEST_F(FeedApiTest, NextPublicationDropsKitsItNoLongerListsButNeverTheShopsOwn) {
  // The first feed has to be applied beforehand, so that feed-f150-2023 is present as a published
  // kit that the second feed can drop.
  ASSERT_EQ(apply()["applied"], true);
  use_feed("feed-b/latest.json");
  Json r = apply();
  ASSERT_EQ(r["applied"], true) << r.dump();
  // This feed delivers its kits and catalog in one zip, so the list of files differs from the
  // first update, where each part came separately.
  EXPECT_EQ(r["files"], (Json{"catalog zip", "merged catalog"}));
  Json kits = get("/api/kits").json();
  // Compared with the first update, feed-f150-2023 is gone and feed-model-y-2024 is new, while
  // shop-own is still there although no feed lists it.
  EXPECT_EQ(kit_ids(kits), (std::vector<std::string>{"feed-civic-2022", "feed-model-y-2024",
                                                      "shop-taken", "shop-own"}));
  EXPECT_EQ(kits["catalog_version"], "2025.08.01");
  EXPECT_TRUE(fs::is_regular_file(data_ / "kits/feed-model-y-2024/LFR.svg"));
  // The zip's catalog.json is merged, never copied over the shop's.
  Json stored = parse_json(read_text(data_ / "catalog.json")).value_or(Json());
  EXPECT_EQ((*find_id(stored["kits"], "shop-own"))["shop_local"], true);
  Json kit = post("/api/kit", Json{{"kit_id", "feed-model-y-2024"}}).json();
  EXPECT_EQ(kit["placed"].size(), 1u) << kit.dump();
}

// A kit the shop imports after an update is saved where the next start and the next update
// read the catalog, so it survives both.
TEST_F(FeedApiTest, AnImportedKitSurvivesARestartAndTheNextUpdate) {
  ASSERT_EQ(apply()["applied"], true);
  // The kit's id is built from make, model and year in small letters, so Shop, Cart and 2020 give
  // the "shop-cart-2020" looked up below. The drawing travels as base64 inside the JSON body.
  Json body{{"year", "2020"}, {"make", "Shop"}, {"model", "Cart"},
            {"files", Json::array({Json{{"name", "LEFT FRONT ROLLUP.svg"},
                                        {"data", base64_encode(sized_rect_svg(20, 10, "in"))}}})}};
  HttpResult r = post("/api/kits/import", body);
  ASSERT_EQ(r.status, 200) << r.body;
  // The restart comes before the next update, so a kit held only in memory would already be
  // missing here and could not be mistaken for one lost by the merge.
  start();
  ASSERT_NE(find_id(get("/api/kits").json()["kits"], "shop-cart-2020"), nullptr);
  use_feed("feed-b/latest.json");
  ASSERT_EQ(apply()["applied"], true);
  Json kits = get("/api/kits").json();
  ASSERT_NE(find_id(kits["kits"], "shop-cart-2020"), nullptr) << kits.dump();
  Json kit = post("/api/kit", Json{{"kit_id", "shop-cart-2020"}}).json();
  EXPECT_EQ(kit["placed"].size(), 1u) << kit.dump();
  EXPECT_FALSE(fs::exists(root_ / "catalog.json")) << "nothing is written beside the program";
}

TEST_F(FeedApiTest, EqualStampWithMoreKitsIsBehindAndApplies) {
  // A newer stamp is not the only thing that makes the patterns "behind": here the manifest
  // announces 37 kits while the shop's catalog holds three.
  use_feed("feed-recount/latest.json");
  Json check = get("/api/updates/check").json();
  EXPECT_EQ(check["patterns"], "behind");
  EXPECT_EQ(check["new_kit_count"], 37);
  Json r = apply();
  EXPECT_EQ(r["applied"], true) << r.dump();
  EXPECT_EQ(r["catalog_version"], "2025.07.01");  // the catalog's stamp is the higher one
}

TEST_F(FeedApiTest, OlderFieldNamesAreRead) {
  // Several texts in this feed carry the name of the manifest field they come from in parentheses,
  // for example "Program notes (release_notes).", so a mismatch shows which field was read
  // instead.
  use_feed("feed-fallbacks/latest.json");
  Json r = get("/api/updates/check").json();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["remote_catalog_version"], "2025.09.01");
  EXPECT_EQ(r["remote_app_version"], "0.99.1");
  EXPECT_EQ(r["app"], "behind");
  EXPECT_EQ(r["notes"], "Program notes (release_notes).");
  EXPECT_EQ(r["pattern_notes"], "Pattern notes (patterns_notes).");
  EXPECT_EQ(r["new_kit_count"], 4);
  // The check only reports this address and does not fetch it, so it does not matter that no
  // package is served there.
  EXPECT_EQ(r["download_url"], "https://127.0.0.1:9/Vellumark-0.99.1.pkg");
  EXPECT_EQ(r["app_update"]["whats_new"], "New things (whats_new_and_improved).");
  EXPECT_EQ(r["app_update"]["whats_coming"], "Coming things (coming).");
  EXPECT_EQ(r["message"],
            "Current " + std::string(APP_VERSION) +
                " · available 0.99.1. Download the shop build and install it. This app does not "
                "overwrite itself.");
}

TEST_F(FeedApiTest, AProgramOnlyManifestLeadsToItsSiblingWithThePatterns) {
  // The reply's feed_url is the address that was really used, not the configured one: version.json
  // is configured, and latest.json beside it is reported.
  use_feed("feed-split/version.json");
  Json r = get("/api/updates/check").json();
  EXPECT_EQ(r["feed_url"], feed_ + "/feed-split/latest.json");
  EXPECT_EQ(r["patterns"], "behind");
  // The built-in feed's address is the setting pattern_feed_url.
  use_feed("", "feed-a/latest.json");
  EXPECT_EQ(get("/api/updates/check").json()["feed_url"], feed_ + "/feed-a/latest.json");
}

TEST_F(FeedApiTest, NoFeedYetIsNotAnErrorButAnUnreachableFeedIs) {
  // A feed address with nothing published yet is a normal state for a new shop, so both check and
  // apply answer ok with configured = false, and the local catalog version is still given.
  use_feed("none/latest.json");
  Json r = get("/api/updates/check").json();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["configured"], false);
  EXPECT_EQ(r["catalog_version"], "2024.05.01");
  Json a = apply();
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["applied"], false);
  EXPECT_EQ(a["configured"], false);

  // All three addresses must be unreachable, because a built-in feed that answered could hide the
  // failure. use_feed() always builds on the working feed address, so the settings are written by
  // hand.
  stop();
  write_text(data_ / "settings.json",
             dump_store(Json{{"update_url", "https://127.0.0.1:9/latest.json"},
                             {"pattern_feed_url", "https://127.0.0.1:9/latest.json"},
                             {"app_update_feed_url", "https://127.0.0.1:9/version.json"}}));
  start();
  r = get("/api/updates/check").json();
  EXPECT_EQ(r["ok"], false);
  EXPECT_TRUE(contains(r["error"], "Could not fetch founder update feed: ")) << r.dump();
  // A failed check must not cost the shop its kits: the three from prepare() are still served.
  EXPECT_EQ(get("/api/kits").json()["kits"].size(), 3u);
}

TEST_F(FeedApiTest, CertificatesAreVerified) {
  stop();
  fs::remove(root_ / "cacert.pem");  // the system's store does not know the test authority
  start();
  Json r = get("/api/updates/check").json();
  EXPECT_EQ(r["ok"], false) << r.dump();
  // The same feed works in the other tests with the file in place, and the wording is checked so
  // that an unrelated network failure does not pass for a refused certificate.
  EXPECT_TRUE(contains(r["error"], "certificate")) << r.dump();
}

// A download that comes slowly: the shop keeps working and sees the progress.
TEST_F(FeedApiTest, SlowDownloadReportsProgressWithoutHoldingTheShop) {
  use_feed("feed-slow/latest.json");
  // The thread writes this variable, so it may be read only after the join below.
  Json result;
  // The apply request blocks until the update ends, so it runs in its own thread while this one
  // polls. Until the join only EXPECT checks are used: a failing ASSERT would return with the
  // thread still joinable, and its destructor would then end the whole test program.
  std::thread t([&] { result = post("/api/updates/apply", Json::object()).json(); });
  Json seen;
  bool overlapped = false;
  // The deadline keeps the polling from running forever if the download never reports any
  // progress.
  for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
    Json p = get("/api/updates/progress").json()["progress"];
    // Some bytes must have arrived, so that the requests below are made during the transfer and
    // not while it is still being prepared.
    if (p["running"] == true && p["stage"] == "downloading" && p.value("bytes", 0) > 0) {
      seen = p;
      // While the download runs the shop state is free: other routes answer.
      HttpResult kits = get("/api/kits");
      EXPECT_EQ(kits.status, 200);
      // Three kits means that the old catalog is still served in full while the new files come in.
      EXPECT_EQ(kits.json()["kits"].size(), 3u);
      // Only one update may run at a time; a second apply is turned away with a code instead of
      // waiting for the first.
      Json busy = post("/api/updates/apply", Json::object()).json();
      EXPECT_EQ(busy["code"], "update_running");
      // Progress is read once more after those requests. Only if the update is still running is it
      // certain that they were answered during the download and not after it.
      overlapped = get("/api/updates/progress").json()["progress"]["running"] == true;
      break;
    }
    // "idle" means that the thread's request has not begun yet, so polling goes on. Any other
    // stage that is not running means the update has already ended, and waiting longer would be
    // pointless.
    if (p["running"] == false && p["stage"] != "idle") break;
    std::this_thread::sleep_for(20ms);
  }
  t.join();
  EXPECT_TRUE(overlapped) << "no download progress was seen while the apply ran: " << seen.dump();
  EXPECT_EQ(seen["label"], "Downloading the kit files");
  EXPECT_EQ(seen["steps"], 2);
  EXPECT_GT(seen.value("total_bytes", 0), 0);
  EXPECT_EQ(result["applied"], true) << result.dump();
  // The last progress stays available after the update and carries the same message as the reply
  // to the apply request.
  Json done = get("/api/updates/progress").json()["progress"];
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["message"], result["message"]);
}

// Hostile and broken downloads: a clear error, the shop's files exactly as they were, nothing
// written anywhere else.
struct BadFeed {
  const char* manifest;
  // Each part must occur somewhere in the error, in any order, so the wording around them is free
  // to change.
  std::vector<std::string> error_parts;
};

// googletest finds this function through the type's namespace and prints the manifest for a
// failing parameter instead of the raw bytes of the struct.
void PrintTo(const BadFeed& f, std::ostream* os) { *os << f.manifest; }

// Every parameter gets a fresh fixture, so damage done by one bad feed cannot reach the next.
class BadFeedTest : public FeedApiTest, public ::testing::WithParamInterface<BadFeed> {};

TEST_P(BadFeedTest, ChangesNothingAndSaysWhy) {
  use_feed(GetParam().manifest);
  // The feed has to count as newer first. Otherwise apply would stop before any download and the
  // files would stay unchanged for the wrong reason.
  ASSERT_EQ(get("/api/updates/check").json()["patterns"], "behind");
  // The snapshot is taken after the restart and the check, so anything those two write does not
  // count as a change made by the failed update.
  const auto before = data_files();
  Json r = apply();
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["applied"], false);
  for (const auto& part : GetParam().error_parts)
    EXPECT_TRUE(contains(r["error"], part)) << "missing \"" << part << "\" in " << r.dump();
  EXPECT_EQ(data_files(), before);
  // data_files() sees only regular files, so an empty staging folder left behind has to be looked
  // for by name.
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_EQ(e.path().filename().string().rfind(".update-staging-", 0), std::string::npos);
  for (const fs::path& p : {tmp_ / "evil.txt", data_.parent_path() / "evil.txt", root_ / "evil.txt",
                            fs::path("/tmp/vellumark-feed-evil.txt")})
    EXPECT_FALSE(fs::exists(p)) << p;
  Json kits = get("/api/kits").json();
  EXPECT_EQ(kit_ids(kits), (std::vector<std::string>{"shop-own", "shop-taken", "old-feed"}));
  EXPECT_EQ(kits["catalog_version"], "2024.05.01");
  EXPECT_EQ(get("/api/updates/progress").json()["progress"]["stage"], "failed");
}

// Where a part contains a name in quotes, the error has to name the offending zip entry as it is
// spelled there, so that the publisher can find it. The size and entry limits are part of the
// expected text and must change together with the program's own limits.
INSTANTIATE_TEST_SUITE_P(
    Feeds, BadFeedTest,
    ::testing::Values(
        BadFeed{"feed-traversal/latest.json",
                {"The kits zip (kits_url) was refused", "\"kits/../../evil.txt\"", "climbs out"}},
        BadFeed{"feed-backslash/latest.json", {"\"kits\\..\\..\\evil.txt\"", "climbs out"}},
        BadFeed{"feed-absolute/latest.json",
                {"\"/tmp/vellumark-feed-evil.txt\"", "is an absolute path"}},
        BadFeed{"feed-link/latest.json", {"\"kits/feed-civic-2022/RFR.svg\" is a link"}},
        BadFeed{"feed-outside/latest.json",
                {"\"settings.json\" is outside catalog.json, film_catalog.json and kits/"}},
        BadFeed{"feed-bomb/latest.json", {"unpacks to more than 256 MiB"}},
        BadFeed{"feed-many/latest.json", {"holds more than 10000 entries"}},
        BadFeed{"feed-truncated/latest.json", {"The kits zip (kits_url) could not be read"}},
        BadFeed{"feed-html/latest.json", {"kits_url did not return a zip."}},
        // The kit files arrived whole, then the catalog broke off halfway or was missing.
        BadFeed{"feed-halfway/latest.json", {"catalog_url could not be downloaded"}},
        BadFeed{"feed-late-404/latest.json", {"catalog_url could not be downloaded: HTTP error 404"}}),
    [](const ::testing::TestParamInfo<BadFeed>& info) {
      std::string name = info.param.manifest;
      name = name.substr(5, name.find('/') - 5);  // "feed-traversal/latest.json" -> "traversal"
      // googletest accepts only letters, digits and underscores in these names, so "late-404"
      // becomes "late_404". The names must also stay unique, which holds while each manifest has
      // its own folder.
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

}  // namespace
}  // namespace vm::testing
