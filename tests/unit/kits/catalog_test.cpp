/*
 * Checks how the kit catalog moves between the shared state and the catalog.json files, and how
 * kit summaries are made from it. The tests fill the catalog directly or write a file, then save,
 * load or summarise and compare the result. Two places matter: the program folder may hold a
 * built-in catalog, and the data folder holds the one that is saved. The calls take the state
 * lock, which the fixture supplies.
 */
#include "kits/catalog.h"

#include "core/fs.h"
#include "kits_fixture.h"

namespace vm::testing {
namespace {

class CatalogTest : public KitsFixture {};

TEST_F(CatalogTest, SaveWritesVersionPipelineAndKitsWithNewline) {
  kit_catalog(lock_).kits =
      Json::array({Json{{"id", "k"}, {"label", "K"}, {"pieces", Json::array()}}});
  kit_catalog(lock_).pattern_pipeline = "";
  save_catalog_file(lock_);
  std::string text = *read_file(data_ / "catalog.json");
  Json saved = *parse_json(text);
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  // The keys are compared in file order, which is not alphabetical, so this relies on a Json type
  // that keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "pattern_pipeline", "kits"}));
  EXPECT_EQ(saved["version"], APP_VERSION);
  // An empty pipeline is not saved as empty: this default name takes its place.
  EXPECT_EQ(saved["pattern_pipeline"], "legacy-local-v1");

  kit_catalog(lock_).version = "7";
  Paths p = paths();
  // With development off, the catalog's own version is written instead of APP_VERSION.
  p.development = false;
  set_paths(p);
  save_catalog_file(lock_);
  EXPECT_EQ((*parse_json(*read_file(data_ / "catalog.json")))["version"], "7");
}

// Saving and loading agree in every kind of run: what was saved is what the next start reads,
// even with a built-in catalog beside the program.
TEST_F(CatalogTest, WhatIsSavedIsReadAtTheNextStart) {
  write_file(root_ / "catalog.json", R"({"version": "1", "kits": [{"id": "builtin"}]})");
  for (bool development : {true, false}) {
    Paths p = paths();
    p.development = development;
    set_paths(p);
    // The file saved in the previous round is removed, so each kind of run starts from the
    // built-in catalog alone.
    fs::remove(data_ / "catalog.json");
    load_catalog_file(lock_);
    kit_catalog(lock_).kits.push_back(Json{{"id", "shop"}, {"shop_local", true}});
    save_catalog_file(lock_);
    // The state is cleared so that the shop kit can only come back from the saved file.
    reset_state(lock_);
    load_catalog_file(lock_);
    ASSERT_NE(find_kit(lock_, "shop"), nullptr) << development;
    EXPECT_NE(find_kit(lock_, "builtin"), nullptr) << development;
    // The built-in file must stay the same byte for byte, because saving goes to the data folder
    // only.
    EXPECT_EQ(*read_file(root_ / "catalog.json"), R"({"version": "1", "kits": [{"id": "builtin"}]})");
  }
}

TEST_F(CatalogTest, LoadTakesTheFilmCatalogVersionWhenItHasNone) {
  write_file(root_ / "catalog.json", R"({"pattern_pipeline": "founder-v1", "kits": {"not": "a list"}})");
  // The film room supplies its catalog's version.
  set_catalog_version_fallback([](const StateLock&) { return std::string("2025.1"); });
  load_catalog_file(lock_);
  // The fallback outlives the catalog state, so it is taken away before it can reach another test.
  set_catalog_version_fallback(nullptr);
  EXPECT_EQ(kit_catalog(lock_).version, "2025.1");
  EXPECT_EQ(kit_catalog(lock_).pattern_pipeline, "founder-v1");
  // A kits value that is not a list loads as an empty list, while the other fields of the file are
  // kept.
  EXPECT_EQ(kit_catalog(lock_).kits, Json::array());
  EXPECT_EQ(local_pattern_version(lock_), "2025.1");
}

// An empty or null version gives way to catalog_version, a filled one wins over it, and with
// neither the version stays empty. local_pattern_version then answers 0 instead of an empty text.
TEST_F(CatalogTest, AnEmptyVersionFallsBackToCatalogVersion) {
  struct Case { std::string file; std::string want; } cases[] = {
      {R"({"version": "", "catalog_version": "1.4", "kits": []})", "1.4"},
      {R"({"version": null, "catalog_version": "1.5", "kits": []})", "1.5"},
      {R"({"version": "2", "catalog_version": "1.6", "kits": []})", "2"},
      {R"({"version": "", "kits": []})", ""},
  };
  for (const auto& c : cases) {
    write_file(data_ / "catalog.json", c.file);
    load_catalog_file(lock_);
    EXPECT_EQ(kit_catalog(lock_).version, c.want) << c.file;
    // The data folder's file is read again for the version shown and compared with the feed.
    kit_catalog(lock_).version = "";
    EXPECT_EQ(local_pattern_version(lock_), c.want.empty() ? "0" : c.want) << c.file;
  }
}

TEST_F(CatalogTest, SummariesTextEqualsTheJsonWriter) {
  kit_catalog(lock_).kits = Json::array(
      {Json{{"id", "k1"},
            {"label", "Sedan \xc3\xa9 \"Q\""},
            {"year", 2020},
            {"make", nullptr},
            {"model", 1.5},
            {"pieces", Json::array({Json{{"name", "A"}}, Json{{"svg", "x"}}, 5,
                                    Json{{"name", nullptr}}, Json{{"name", 7}}})}},
       "not a kit", Json{{"label", Json::array({1})}, {"pieces", "none"}}, Json::object(),
       Json{{"id", "mine"}, {"shop_local", true}}, Json{{"id", "feed"}, {"shop_local", "yes"}}});
  // The text is built on a separate path from the Json rows, so both must agree byte for byte,
  // including escapes, nulls and pieces that are not objects.
  EXPECT_EQ(kit_summaries_text(lock_), dump_reply(kit_summaries(lock_)));
  const Json summaries = kit_summaries(lock_);
  // Six entries give five summaries, because the plain string is skipped while the empty object
  // still counts. That puts the kit named mine at index 3 and feed at index 4.
  ASSERT_EQ(summaries.size(), 5u);
  EXPECT_EQ(summaries[3]["shop_local"], true);
  // Only a real true marks a shop kit; the text "yes" does not, and the key is then left out
  // instead of being written as false.
  EXPECT_FALSE(summaries[4].contains("shop_local"));
  EXPECT_FALSE(summaries[0].contains("shop_local"));
  kit_catalog(lock_).kits = Json::array();
  EXPECT_EQ(kit_summaries_text(lock_), "[]");
}

}  // namespace
}  // namespace vm::testing
