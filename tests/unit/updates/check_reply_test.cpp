// The check's reply from a fetched manifest: the field fallbacks, the pattern state with the
// kit count rule, the new-kit count, the program's status and the words shown to the shop.
#include "updates/feed_manifest.h"
#include "updates/update_check.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Describes the shop's side of a check. The program version is fixed at 0.10.72, so a test that
// wants a newer program must list something above that, such as 0.11.0.
CheckContext shop(const std::string& stamp, size_t kits, const std::string& platform = "Linux") {
  CheckContext ctx;
  ctx.app_version = "0.10.72";
  ctx.local_stamp = stamp;
  ctx.kit_count = kits;
  ctx.platform = platform;
  return ctx;
}

// Wraps a manifest as a fetch that went well: the last field, the error text, is empty. A failed
// fetch is the reverse, with no manifest and the error set.
Json reply(const CheckContext& ctx, const Json& manifest, bool include_app = true) {
  return check_reply(ctx, FetchedManifest{manifest, "https://feed.example/latest.json", ""},
                     include_app);
}

TEST(FeedManifest, OlderFieldNamesStandInForTheNewerOnes) {
  // The blanks around the stamp are there to show that values are trimmed when read.
  const Json older = {{"patterns_version", " 2025.09.01 "}, {"version", "0.99.1"},
                      {"release_notes", "r"},              {"patterns_notes", "p"},
                      {"whats_new_and_improved", "w"},     {"coming", "c"}};
  FeedManifest m = read_feed_manifest(older);
  EXPECT_EQ(m.catalog_version, "2025.09.01");
  EXPECT_EQ(m.app_version, "0.99.1");
  EXPECT_EQ(m.notes, "r");
  EXPECT_EQ(m.pattern_notes, "p");
  EXPECT_EQ(m.whats_new, "w");
  EXPECT_EQ(m.whats_coming, "c");
  // The newer name wins when both are there; a blank newer one does not.
  Json both = older;
  both["catalog_version"] = "2026.01.01";
  // Blanks count as missing, so the program version must still come from the older `version`
  // field.
  both["app_version"] = "  ";
  m = read_feed_manifest(both);
  EXPECT_EQ(m.catalog_version, "2026.01.01");
  EXPECT_EQ(m.app_version, "0.99.1");
  // A manifest that is not an object reads as one with empty fields instead of raising an error.
  EXPECT_TRUE(read_feed_manifest(Json::array({1})).catalog_version.empty());
}

TEST(FeedManifest, DownloadAddressFollowsThePlatformThenTheGeneralFields) {
  // An address may be plain text or an object with a url inside. The empty mac_url and the url
  // object without an address must both be passed over. Linux has no field of its own here, so it
  // gets the general installer_url.
  const Json m = {{"dmg_url", {{"url", " https://x/mac.dmg "}}}, {"mac_url", ""},
                  {"win", "https://x/win.exe"},                   {"installer_url", "https://x/any"},
                  {"url", {{"nothing", 1}}}};
  EXPECT_EQ(_feed_download(m, "Mac"), "https://x/mac.dmg");
  EXPECT_EQ(_feed_download(m, "Windows"), "https://x/win.exe");
  EXPECT_EQ(_feed_download(m, "Linux"), "https://x/any");
  // Among the general fields, download_url is taken before url.
  EXPECT_EQ(_feed_download(Json{{"download_url", "https://x/d"}, {"url", "https://x/u"}}, "Mac"),
            "https://x/d");
  EXPECT_EQ(_feed_download(Json::object(), "Linux"), "");
}

TEST(FeedManifest, CountsReadWholeNumbersOnly) {
  EXPECT_EQ(feed_integer(Json(7)), 7);
  EXPECT_EQ(feed_integer(Json(7.0)), 7);
  EXPECT_EQ(feed_integer(Json(" 12 ")), 12);
  EXPECT_EQ(feed_integer(Json("-3")), -3);
  // A fraction is refused, not rounded, while 7.0 above passes because it is whole. The empty
  // result keeps "not a number" apart from a real 0.
  EXPECT_EQ(feed_integer(Json(7.5)), std::nullopt);
  EXPECT_EQ(feed_integer(Json("many")), std::nullopt);
  // JSON true must not slip through as the number 1.
  EXPECT_EQ(feed_integer(Json(true)), std::nullopt);
  EXPECT_EQ(feed_integer(Json()), std::nullopt);
}

TEST(FeedManifest, PatternFieldsAreStampsOrAddresses) {
  EXPECT_TRUE(_feed_has_pattern_fields(Json{{"patterns_version", "1"}}));
  EXPECT_TRUE(_feed_has_pattern_fields(Json{{"film_catalog_url", "https://x/f.json"}}));
  // A blank address does not count as present, and a program version says nothing about patterns.
  EXPECT_FALSE(_feed_has_pattern_fields(Json{{"catalog_url", "  "}, {"app_version", "1.0"}}));
  EXPECT_FALSE(_feed_has_pattern_fields(Json::array()));
}

TEST(CheckReply, PatternStateAndNewKitCount) {
  struct Case {
    const char* what;
    Json manifest;
    const char* patterns;
    long long new_kits;
  };
  // Each row is checked against a shop with stamp 2024.05.01 and 4 kits. The new-kit count is the
  // feed's kit count less the shop's, so 9 gives 5. When the shop is behind but that gives nothing
  // usable, it is 1: 2 - 4 is below zero, yet something is new. An announced new_kit_count is
  // taken as it is, even when the shop is current, but not below 0. added_kits counts only when
  // above 0 and the shop is behind.
  const Case cases[] = {
      {"newer stamp, kit count", {{"catalog_version", "2025.07.01"}, {"kit_count", 9}}, "behind", 5},
      {"newer stamp, fewer kits", {{"catalog_version", "2025.07.01"}, {"kit_count", 2}}, "behind", 1},
      {"same stamp, more kits", {{"catalog_version", "2024.5.1"}, {"kit_count", 6}}, "behind", 2},
      {"same stamp, same kits", {{"catalog_version", "2024.05.01"}, {"kit_count", 4}}, "current", 0},
      {"no stamp, more kits", {{"catalog_url", "https://x/c.json"}, {"kit_count", 5}}, "behind", 1},
      {"no stamp", {{"catalog_url", "https://x/c.json"}}, "unknown", 0},
      {"announced count", {{"catalog_version", "2025"}, {"new_kit_count", 7}}, "behind", 7},
      {"announced below zero", {{"catalog_version", "2025"}, {"new_kit_count", -2}}, "behind", 0},
      {"announced, current", {{"catalog_version", "2024"}, {"new_kit_count", 3}}, "current", 3},
      {"announced not a number", {{"catalog_version", "2025"}, {"new_kit_count", "lots"}}, "behind", 1},
      {"added kits", {{"catalog_version", "2025"}, {"added_kits", 4}}, "behind", 4},
      {"added kits zero", {{"catalog_version", "2025"}, {"added_kits", 0}}, "behind", 1},
      {"kit count not a number", {{"catalog_version", "2025"}, {"kit_count", "x"}}, "behind", 1},
      {"shop ahead", {{"catalog_version", "2023.01.01"}, {"added_kits", 4}}, "current", 0},
  };
  for (const auto& c : cases) {
    // 2025 is newer than 2024.05.01, while 2024 alone is not, so the row with 2024 is current.
    Json r = reply(shop("2024.05.01", 4), c.manifest);
    EXPECT_EQ(r["patterns"], c.patterns) << c.what;
    EXPECT_EQ(r["new_kit_count"], c.new_kits) << c.what;
    EXPECT_EQ(r["ok"], true) << c.what;
    EXPECT_EQ(r["configured"], true) << c.what;
  }
}

TEST(CheckReply, NotConfiguredUnlessTheFeedNamesAStampACatalogOrAProgram) {
  // A film catalog address counts as a pattern field in _feed_has_pattern_fields, but it is not
  // enough to make the feed configured. Neither is a kits address alone.
  for (const Json& m : {Json::object(), Json{{"kits_url", "https://x/k.zip"}},
                        Json{{"film_catalog_url", "https://x/f.json"}}}) {
    Json r = reply(shop("2024.05.01", 4), m);
    EXPECT_EQ(r["ok"], true) << m.dump();
    EXPECT_EQ(r["configured"], false) << m.dump();
    // With no stamp from the feed, the reply carries the shop's own.
    EXPECT_EQ(r["catalog_version"], "2024.05.01");
    EXPECT_EQ(r["new_kit_count"], 0);
    EXPECT_TRUE(r["app_update"].is_null());
  }
}

TEST(CheckReply, FetchFailuresOtherThanNotReadyAreErrors) {
  struct Case {
    std::string error;
    bool ok;
  };
  // A feed that is not there yet is no error for the shop: the reply is ok but not configured.
  // Which failures count as that is told from the error text, so rewording these messages can turn
  // a quiet reply into an error.
  const Case cases[] = {{"Cloud feed not ready (404).", true},
                        {"Cloud feed not ready.", true},
                        {"HTTP error 404: Not Found", true},
                        {"Could not resolve host: feed.example", false},
                        {"Founder feed must be a JSON object.", false}};
  for (const auto& c : cases) {
    // The shop's stamp and kit count play no part here, since there is no manifest to compare them
    // with.
    Json r = check_reply(shop("1", 0), FetchedManifest{std::nullopt, "", c.error}, true);
    EXPECT_EQ(r["ok"], c.ok) << c.error;
    EXPECT_EQ(r["configured"], false) << c.error;
    if (!c.ok) {
      EXPECT_EQ(r["error"], "Could not fetch founder update feed: " + c.error);
    }
  }
}

TEST(CheckReply, ProgramStatusHintAndMessage) {
  // The catalog stamp equals the shop's, so only the program is behind. This shows that the two
  // states are worked out separately.
  const Json m = {{"app_version", "0.11.0"},
                  {"catalog_version", "2024.05.01"},
                  {"win_url", "https://x/setup.exe"},
                  {"notes", "Faster nesting."},
                  {"whats_coming", "More kits."}};
  Json r = reply(shop("2024.05.01", 1, "Windows"), m);
  EXPECT_EQ(r["app"], "behind");
  EXPECT_EQ(r["patterns"], "current");
  EXPECT_EQ(r["remote_app_version"], "0.11.0");
  EXPECT_EQ(r["download_url"], "https://x/setup.exe");
  EXPECT_EQ(r["install_hint"],
            "Download the shop installer and run it. This app does not overwrite itself.");
  // The message is put together from the current version, the listed one and the install hint, so
  // a change to the hint's wording changes this text too.
  EXPECT_EQ(r["message"],
            "Current 0.10.72 · available 0.11.0. Download the shop installer and run it. This app "
            "does not overwrite itself.");
  EXPECT_EQ(r["app_update"]["available"], true);
  EXPECT_EQ(r["app_update"]["notes"], "Faster nesting.");
  EXPECT_EQ(r["app_update"]["whats_coming"], "More kits.");
  EXPECT_EQ(r["scope"], "all");
  EXPECT_EQ(r["feed_url"], "https://feed.example/latest.json");

  // A listed version without a download address.
  Json no_url = reply(shop("1", 1, "Mac"), Json{{"app_version", "0.11.0"}});
  EXPECT_EQ(no_url["install_hint"], "A newer shop version is listed, but the feed has no download URL yet.");
  // Nothing newer: only the current version.
  Json same = reply(shop("1", 1), Json{{"catalog_version", "1"}});
  EXPECT_EQ(same["message"], "Current 0.10.72.");
  // A feed that lists no program version leaves the state unknown, which is not the same as
  // current.
  EXPECT_EQ(same["app"], "unknown");
}

TEST(CheckScope, PatternOnlyCheckCarriesTheStub) {
  // The manifest lists a much newer program on purpose: with the program left out of the check, it
  // must not show up as available. The pattern state is still worked out, and stamp 2 against 1
  // gives behind.
  Json r = reply(shop("1", 1), Json{{"app_version", "9.0"}, {"catalog_version", "2"}}, false);
  EXPECT_EQ(r["app_update"], (Json{{"ok", true}, {"available", false}, {"skipped", true}, {"scope", "patterns"}}));
  EXPECT_EQ(r["checked_app"], false);
  EXPECT_EQ(r["scope"], "patterns");
  EXPECT_EQ(r["patterns"], "behind");
}

TEST(CheckScope, EnrichingFillsTheDefaultsOfReplyWithoutStatus) {
  CheckContext ctx = shop("1", 1);
  // An error reply goes in without app_update, new_kit_count or notes. The defaults let a reader
  // of the reply use those fields without first asking whether the check went well.
  Json r = _enrich_update_payload(ctx, Json{{"ok", false}, {"configured", false}, {"error", "x"}});
  EXPECT_TRUE(r["app_update"].is_object());
  EXPECT_EQ(r["app_update"]["available"], false);
  EXPECT_EQ(r["new_kit_count"], 0);
  EXPECT_EQ(r["pattern_notes"], "");
}

}  // namespace
}  // namespace vm
