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

}  // namespace
}  // namespace vm::testing
