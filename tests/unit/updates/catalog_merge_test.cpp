// The merge of a published kit catalog into the shop's: which kits stay, which pieces are kept,
// the scale regime and the version.
#include "updates/catalog_merge.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Builds the smallest kit the merge tests need: an id, a label and one piece. The piece's path
// lies under kits/ so that the path rule does not drop it and blur what a test is about.
Json kit(const std::string& id, Json extra = Json::object()) {
  Json k = {{"id", id}, {"label", "Kit " + id},
            {"pieces", {{{"name", "DOOR"}, {"svg", "kits/" + id + "/DOOR.svg"}}}}};
  // Copied after the defaults are set, so a key in `extra` replaces the default of the same name.
  // That is how tests give two kits the same id but different labels.
  for (auto it = extra.begin(); it != extra.end(); ++it) k[it.key()] = it.value();
  return k;
}

// Lists the ids in the order of the merged catalog, so comparing the result checks the order of
// the kits as well as which ones stayed. A kit without a text id would make this throw.
std::vector<std::string> ids(const Json& merged) {
  std::vector<std::string> out;
  for (const auto& k : merged["kits"]) out.push_back(k["id"].get<std::string>());
  return out;
}

// In order: the feed's stamp, the shop's own stamp, the shop's scale regime and the program
// version. Tests that need other values copy this or build their own.
const MergeInputs stamps{"2025.07.01", "2024.05.01", "legacy-local-v1", "0.10.72"};

TEST(CatalogMerge, KeepsTheShopsImportedKitsAndDropsKitsTheFeedNoLongerLists) {
  // Only a boolean true in shop_local keeps a kit the feed does not list. False, a missing mark
  // and the text "true" all lose the kit, and entries that are not objects or have no id are
  // passed over without an error.
  const Json shop = Json::array({kit("old-feed", {{"shop_local", false}}),
                                 kit("imported", {{"shop_local", true}, {"notes", "keep me"}}),
                                 kit("taken", {{"shop_local", true}, {"label", "Shop's own"}}),
                                 kit("unmarked"), kit("text-mark", {{"shop_local", "true"}}),
                                 Json("not a kit"), Json{{"label", "no id"}}});
  const Json remote = {{"version", "2025.07.01"},
                       {"kits", Json::array({kit("new-a"), kit("taken", {{"label", "Published"}}),
                                             kit("new-b")})}};
  Json merged = _merge_ota_catalog(remote, shop, stamps);
  // Published kits come first in the feed's order, and the shop's kept kits follow. The id "taken"
  // is on both sides and appears once, at its published place.
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"new-a", "taken", "new-b", "imported"}));
  EXPECT_EQ(merged["kits"][1]["label"], "Published");  // the published kit replaces the shop's
  EXPECT_EQ(merged["kits"][1]["shop_local"], false);
  EXPECT_EQ(merged["kits"][0]["shop_local"], false);
  EXPECT_EQ(merged["kits"][3], shop[1]);  // the shop's kit as it was, unknown keys and all
}

TEST(CatalogMerge, ALaterPublishedKitWithTheSameIdTakesTheEarliersPlace) {
  // The feed may be a bare array instead of an object with a kits key. The last entry has a blank
  // id, which counts as none, so it brings no kit.
  const Json remote = Json::array({kit("a", {{"label", "first"}}), kit("b"),
                                   kit("a", {{"label", "second"}}), Json{{"id", " "}}});
  Json merged = _merge_ota_catalog(remote, Json::array(), stamps);
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(merged["kits"][0]["label"], "second");
}

TEST(CatalogMerge, PiecesPointingOutsideKitsAreDroppedNotTheirKit) {
  // The first four pieces are to stay and the other seven to go. A piece with no path stays, since
  // it points nowhere. The bad paths cover both kinds of slash, a drive letter, climbing with
  // dots, another folder, and kits/ with no file name behind it.
  const Json pieces = Json::array({
      Json{{"name", "OK"}, {"svg", "kits/k/OK.svg"}},
      Json{{"name", "FROM FILE"}, {"file", " kits\\k\\FILE.svg "}},
      Json{{"name", "BOTH"}, {"svg", "kits/k/SVG.svg"}, {"file", "kits/k/OTHER.svg"}},
      Json{{"name", "NO FILE"}},
      Json{{"name", "ABSOLUTE"}, {"svg", "/etc/passwd"}},
      Json{{"name", "WINDOWS"}, {"svg", "C:\\Users\\founder\\kits\\k\\A.svg"}},
      Json{{"name", "CLIMBS"}, {"svg", "kits/../settings.json"}},
      Json{{"name", "CLIMBS BACK"}, {"svg", "kits\\k\\..\\..\\..\\x.svg"}},
      Json{{"name", "OUTSIDE"}, {"svg", "estimates/index.json"}},
      Json{{"name", "FOLDER"}, {"svg", "kits/"}},
      Json("not a piece"),
  });
  Json merged = _merge_ota_catalog(Json{{"kits", {{{"id", "k"}, {"label", "K"}, {"pieces", pieces}}}}},
                                   Json::array(), stamps);
  const Json& kept = merged["kits"][0]["pieces"];
  // Fatal, because the lines below read kept pieces by position.
  ASSERT_EQ(kept.size(), 4u) << kept.dump();
  EXPECT_EQ(kept[0]["svg"], "kits/k/OK.svg");
  // The path moves from `file` to `svg` with its outer blanks trimmed, but the backslashes stay as
  // published.
  EXPECT_EQ(kept[1], (Json{{"name", "FROM FILE"}, {"svg", "kits\\k\\FILE.svg"}}));
  // When both keys are there, svg wins and file is removed.
  EXPECT_EQ(kept[2], (Json{{"name", "BOTH"}, {"svg", "kits/k/SVG.svg"}}));
  EXPECT_EQ(kept[3], (Json{{"name", "NO FILE"}}));
}

TEST(CatalogMerge, RegimeFollowsTheFeedOrItsPublishedScaleData) {
  struct Case {
    Json remote;
    std::string shop_pipeline;
    std::string expected;
  };
  const Json meta_piece = {{"name", "A"}, {"svg", "kits/m/A.svg"}, {"pattern_meta", {{"w", 1}}}};
  // A regime named by the feed wins, even when it takes the shop back to the legacy one. Without a
  // name, pattern_meta on a single piece is enough for founder-v1. With neither, the shop keeps
  // its regime, and an empty one becomes legacy-local-v1.
  const Case cases[] = {
      {Json{{"pattern_pipeline", "founder-v1"}, {"kits", Json::array()}}, "legacy-local-v1", "founder-v1"},
      {Json{{"kits", {{{"id", "m"}, {"pieces", {meta_piece}}}}}}, "legacy-local-v1", "founder-v1"},
      {Json{{"pattern_pipeline", "legacy-local-v1"}, {"kits", Json::array()}}, "founder-v1", "legacy-local-v1"},
      {Json{{"kits", Json::array()}}, "founder-v1", "founder-v1"},
      {Json{{"kits", Json::array()}}, "", "legacy-local-v1"},
  };
  for (const auto& c : cases) {
    MergeInputs in = stamps;
    in.shop_pipeline = c.shop_pipeline;
    EXPECT_EQ(_merge_ota_catalog(c.remote, Json::array(), in)["pattern_pipeline"], c.expected)
        << c.remote.dump();
  }
}

TEST(CatalogMerge, VersionIsTheHighestStampAndNeverBelowTheShops) {
  struct Case {
    std::string feed, remote, local, expected;
  };
  // Parts are compared as numbers, so 2025.7.1 is above 2025.06.01, and the winner is returned as
  // it was spelled, without added zeros.
  const Case cases[] = {
      {"2025.07.01", "2025.06.01", "2024.05.01", "2025.07.01"},  // the feed raised its stamp
      {"2025.06.01", "2025.7.1", "2024.05.01", "2025.7.1"},
      {"2023.01.01", "2023.01.01", "2024.05.01", "2024.05.01"},  // never lower than the shop's
      {"1.2", "1.2.0", "", "1.2"},                               // equals: the first stays
      {"", "", "", "0.10.72"},                                   // no stamp at all
  };
  for (const auto& c : cases) {
    Json remote = {{"version", c.remote}, {"kits", Json::array()}};
    // The third field, the shop's regime, is left empty because it has no part in the version.
    Json merged = _merge_ota_catalog(remote, Json::array(), MergeInputs{c.feed, c.local, "", "0.10.72"});
    EXPECT_EQ(merged["version"], c.expected) << c.feed << " " << c.remote << " " << c.local;
  }
  // `catalog_version` and `catalog` are read in place of `version` and `kits`.
  Json older = _merge_ota_catalog(Json{{"catalog_version", "2030.1"}, {"catalog", {kit("x")}}},
                                  Json::array(), stamps);
  // 2030.1 is above both stamps in `stamps`, so it can only have come from catalog_version.
  EXPECT_EQ(older["version"], "2030.1");
  EXPECT_EQ(ids(older), std::vector<std::string>{"x"});
  // Anything else brings no kits, and the shop's own still stay.
  Json none = _merge_ota_catalog(Json("junk"), Json::array({kit("mine", {{"shop_local", true}})}), stamps);
  EXPECT_EQ(ids(none), std::vector<std::string>{"mine"});
  // With no version in the junk, the higher of the two stamps passed in is taken: the feed's
  // 2025.07.01 over the shop's 2024.05.01.
  EXPECT_EQ(none["version"], "2025.07.01");
}

}  // namespace
}  // namespace vm
