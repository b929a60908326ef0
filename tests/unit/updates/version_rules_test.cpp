// The version forms the feed uses, the order the feed addresses are tried in, and the scope of a
// check request.
#include "updates/feed_fetch.h"
#include "updates/update_check.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(VersionStatus, ComparesTheNumbersOfEveryStampForm) {
  struct Case {
    const char* local;
    const char* remote;
    const char* expected;
  };
  const Case cases[] = {
      {"2025.06.01", "2025.6.1", "current"},    // zero padding inside a part
      {"2025-06-01", "2025-06-02", "behind"},   // a date stamp
      {"2025-06-01", "2025.06.01", "current"},  // any separator
      {"1.2", "1.2.0", "current"},              // the shorter list filled with zeros
      {"1.2", "1.2.1", "behind"},
      {"1.10", "1.9", "current"},               // numbers, not text: the shop is ahead
      {"1.9", "1.10", "behind"},
      {"v2b", "2", "current"},                  // letters are separators
      {"0.10.72", "0.10.100", "behind"},
      {"2024.05.01", "2025", "behind"},
      {"99999999999999999999.1", "99999999999999999999.2", "behind"},  // past 64 bits
      {"", "1.0", "behind"},                    // nothing local: behind any published stamp
      {"1.0", "", "current"},                   // nothing published: never behind
      {"", "", "current"},
      {"abc", "0", "current"},                  // no number at all counts as 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_status(c.local, c.remote), c.expected) << c.local << " vs " << c.remote;
}

TEST(FeedCandidates, CustomFeedAndItsSiblingComeBeforeTheBuiltInOnes) {
  struct Case {
    std::string update_url;
    std::string builtin;
    std::vector<std::string> expected;
  };
  const std::string b = "https://maker.example/feed/latest.json";
  const std::string bv = "https://maker.example/feed/version.json";
  const Case cases[] = {
      {"", b, {b, bv}},
      {"  https://shop.example/f/version.json ", b,
       {"https://shop.example/f/version.json", "https://shop.example/f/latest.json", b, bv}},
      {"https://shop.example/f/latest.json/", b,
       {"https://shop.example/f/latest.json/", "https://shop.example/f/version.json", b, bv}},
      {"https://shop.example/feed.json", b, {"https://shop.example/feed.json", b, bv}},
      {b, b, {b, bv}},   // repeats are left out
      {bv, b, {bv, b}},
      {"", "https://127.0.0.1:9/custom.json", {"https://127.0.0.1:9/custom.json"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_pattern_feed_candidate_urls(c.update_url, c.builtin), c.expected) << c.update_url;
}

TEST(CheckScope, PatternWordsInBodyOrQueryLeaveTheProgramOut) {
  using Query = std::multimap<std::string, std::string>;
  struct Case {
    Json body;
    Query query;
    bool include_app;
  };
  const Case cases[] = {
      {Json::object(), {}, true},
      {Json{{"scope", "patterns"}}, {}, false},
      {Json{{"scope", " Pattern "}}, {}, false},
      {Json{{"kind", "catalog"}}, {}, false},
      {Json{{"check", "KITS"}}, {}, false},
      {Json{{"scope", "all"}}, {}, true},
      {Json{{"scope", "all"}, {"kind", "patterns"}}, {}, true},  // the first one given counts
      {Json{{"scope", ""}, {"kind", "patterns"}}, {}, false},
      {Json::object(), {{"scope", "patterns"}}, false},
      {Json::object(), {{"check", "kits"}}, false},
      {Json{{"scope", "app"}}, {{"scope", "patterns"}}, true},  // the body wins
      {Json::array(), {{"kind", "pattern"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_updates_scope_include_app(c.body, c.query), c.include_app) << c.body.dump();
}

TEST(FeedJson, BadBytesBecomeReplacementCharactersAndAByteOrderMarkIsDropped) {
  std::optional<Json> v = feed_json_text("\xEF\xBB\xBF{\"notes\": \"caf\xE9 \xF0\x9F\x8E\x89 \xED\xA0\x80.\"}");
  ASSERT_TRUE(v.has_value());
  // One U+FFFD per bad byte; the four-byte emoji is kept.
  EXPECT_EQ((*v)["notes"], "caf\xEF\xBF\xBD \xF0\x9F\x8E\x89 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.");
  EXPECT_FALSE(feed_json_text("<html>").has_value());
  EXPECT_FALSE(feed_json_text("{\"cut\": ").has_value());
}

}  // namespace
}  // namespace vm
