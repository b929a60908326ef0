#include "kits/catalog.h"

#include "core/fs.h"
#include "kits_fixture.h"

namespace vm::testing {
namespace {

class CatalogTest : public KitsFixture {};

TEST_F(CatalogTest, SaveWritesVersionPipelineAndKitsWithNewline) {
  STATE()["catalog"] = Json::array({Json{{"id", "k"}, {"label", "K"}, {"pieces", Json::array()}}});
  STATE()["catalog_pattern_pipeline"] = "";
  save_catalog_file();  // a development run writes beside the program
  std::string text = *read_file(root_ / "catalog.json");
  Json saved = *parse_json(text);
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "pattern_pipeline", "kits"}));
  EXPECT_EQ(saved["version"], APP_VERSION);
  EXPECT_EQ(saved["pattern_pipeline"], "legacy-local-v1");

  STATE()["catalog_version"] = "7";
  Paths p = paths();
  p.development = false;
  set_paths(p);
  save_catalog_file();
  EXPECT_EQ((*parse_json(*read_file(data_ / "catalog.json")))["version"], "7");
}

TEST_F(CatalogTest, LoadTakesTheFilmCatalogVersionWhenItHasNone) {
  write_file(root_ / "catalog.json", R"({"pattern_pipeline": "founder-v1", "kits": {"not": "a list"}})");
  STATE()["film_catalog_builtin"] = Json{{"version", "2025.1"}};
  load_catalog_file();
  EXPECT_EQ(STATE()["catalog_version"], "2025.1");
  EXPECT_EQ(STATE()["catalog_pattern_pipeline"], "founder-v1");
  EXPECT_EQ(STATE()["catalog"], Json::array());
  EXPECT_EQ(local_pattern_version(), "2025.1");
}

TEST_F(CatalogTest, AnEmptyVersionFallsBackToCatalogVersion) {
  struct Case { std::string file; std::string want; } cases[] = {
      {R"({"version": "", "catalog_version": "1.4", "kits": []})", "1.4"},
      {R"({"version": null, "catalog_version": "1.5", "kits": []})", "1.5"},
      {R"({"version": "2", "catalog_version": "1.6", "kits": []})", "2"},
      {R"({"version": "", "kits": []})", ""},
  };
  for (const auto& c : cases) {
    write_file(data_ / "catalog.json", c.file);
    load_catalog_file();
    EXPECT_EQ(STATE()["catalog_version"], c.want) << c.file;
    // The data folder's file is read again for the version shown and compared with the feed.
    STATE()["catalog_version"] = "";
    EXPECT_EQ(local_pattern_version(), c.want.empty() ? "0" : c.want) << c.file;
  }
}

}  // namespace
}  // namespace vm::testing
