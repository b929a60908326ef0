// The film catalog and technology routes over HTTP, on the built-in catalog.
#include "api_harness.h"

namespace vm::testing {
namespace {

// Sends catalog, custom-film and technology requests over HTTP and compares status, key order and
// values of the JSON replies. The base fixture runs on the built-in catalog; a derived one first
// puts its own catalog file into the data folder, so the same route answers from that file. Steps
// inside a test build on each other: a film or technology saved by one request is edited, hidden
// or deleted by a later one, so reordering them changes the expected ids, positions and counts.
class CatalogApi : public ApiTest {
 protected:
  std::vector<std::string> resources() const override { return {"static", "film_catalog.json"}; }
  // Keeps the order of the object itself, so comparing with a vector pins the order of keys in the
  // reply as well as their presence.
  static std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(CatalogApi, BuiltInCatalogAndItsPayload) {
  HttpResult r = get("/api/catalog");
  ASSERT_EQ(r.status, 200);
  Json p = r.json();
  EXPECT_EQ(keys(p), (std::vector<std::string>{"ok", "catalog", "films", "custom", "technologies"}));
  const Json& cat = p["catalog"];
  EXPECT_FALSE(cat["version"].get<std::string>().empty());
  EXPECT_EQ(cat["brand_names"][0], "Geoshield");
  ASSERT_FALSE(cat["geoshield_lines"].empty());
  EXPECT_EQ(cat["geoshield_lines"][0],
            (Json{{"name", "Apex Ultra"}, {"kind", "tint"}, {"vlts", {5, 15, 20, 35, 50, 70}},
                  {"sizes", {"20x100", "30x100", "40x100", "60x100"}},
                  {"handle", "geoshield-apex-ultra"}}));
  EXPECT_EQ(p["technologies"].size(), 5u);
  // The seed roll's price comes from this catalog.
  Json row;
  // If no row has this id, row stays null and the price comparison below fails.
  for (const auto& f : p["films"])
    if (f["id"] == "b:geoshield|apex ultra|5") row = f;
  EXPECT_EQ(row["list_price"], 346);  // the first size (20x100) with a 5% price
  // A protection film without a VLT has nothing after the last separator, so its id ends in "|"
  // where the tint row above ends in "|5".
  bool has_ppf_row = false;
  for (const auto& f : p["films"])
    if (f["kind"] == "ppf" && f["vlt"].is_null() && f["id"].get<std::string>().ends_with("|"))
      has_ppf_row = true;
  EXPECT_TRUE(has_ppf_row);
  for (const auto& s : cat["sizes"]) EXPECT_FALSE(s["label"].get<std::string>().empty());
}

TEST_F(CatalogApi, ShopFilmAndRowEdits) {
  HttpResult bad = post("/api/catalog/custom", Json{{"brand", "Shop"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), (Json{{"ok", false}, {"error", "Brand and line are required."}}));
  // A VLT that is not a number refuses the whole film; it is not stored with the VLT left out.
  HttpResult text_vlt = post("/api/catalog/custom", Json{{"brand", "Shop"}, {"line", "L"},
                                                           {"vlt", "dark"}});
  EXPECT_EQ(text_vlt.status, 400);
  // Neither refused request may leave a custom catalog file behind.
  EXPECT_FALSE(std::filesystem::exists(data_ / "film_catalog_custom.json"));

  HttpResult added = post("/api/catalog/custom",
                          Json{{"brand", "Shop"}, {"line", "House"}, {"vlt_pct", 25},
                               {"size", "40x100"}, {"list_price", 500}});
  ASSERT_EQ(added.status, 200) << added.body;
  Json film = added.json()["film"];
  // The single size sent as text is stored as a list of one.
  EXPECT_EQ(film["sizes"], Json::array({"40x100"}));
  // A brand known only from a shop film goes after the catalog's own brands.
  EXPECT_EQ(added.json()["catalog"]["brand_names"].back(), "Shop");

  // The film's own id is bare; the update route and the film rows use it with the prefix "c:".
  HttpResult hide = post("/api/catalog/update",
                         Json{{"id", "c:" + film["id"].get<std::string>()}, {"hidden", true}});
  ASSERT_EQ(hide.status, 200);
  bool found = false;
  // Hiding keeps the row in the reply and only sets its flag, so a missing row leaves found false
  // and fails too.
  Json hidden_rows = hide.json()["films"];
  for (const auto& f : hidden_rows)
    if (f["id"] == "c:" + film["id"].get<std::string>()) found = f["hidden"] == true;
  EXPECT_TRUE(found);

  EXPECT_EQ(post("/api/catalog/update", Json{{"id", ""}}).json()["error"], "id required.");
  EXPECT_EQ(post("/api/catalog/update", Json{{"id", "c:none"}}).json()["error"],
            "Unknown custom film.");
}

TEST_F(CatalogApi, Technologies) {
  // An empty id asks for a new technology, whose id is made from the name: "Nano Ceramic" becomes
  // "nano-ceramic".
  HttpResult r = post("/api/technologies/save", Json{{"id", ""}, {"name", "Nano Ceramic"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(keys(r.json()),
            (std::vector<std::string>{"ok", "technologies", "catalog", "films", "custom"}));
  EXPECT_EQ(r.json()["technologies"].back()["id"], "nano-ceramic");
  // The same name again is no error and no overwrite: the second entry gets the suffix "-2".
  r = post("/api/technologies/save", Json{{"name", "Nano Ceramic"}});
  EXPECT_EQ(r.json()["technologies"].back()["id"], "nano-ceramic-2");
  // With a known id the entry is changed in place. It stays at index 5, right behind the five
  // built-in ones, and keeps its id although the name is now "Nano".
  r = post("/api/technologies/save", Json{{"id", "nano-ceramic"}, {"name", "Nano", },
                                          {"active", false}});
  EXPECT_EQ(r.json()["technologies"][5],
            (Json{{"id", "nano-ceramic"}, {"name", "Nano"}, {"active", false}, {"builtin", false}}));

  // Deleting a built-in technology only switches it off; it stays first in the list.
  r = post("/api/technologies/delete", Json{{"id", "carbon"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["technologies"][0]["active"], false);
  // A technology the shop added is really removed: 5 built-in + 2 added - 1 = 6.
  r = post("/api/technologies/delete", Json{{"id", "nano-ceramic-2"}});
  EXPECT_EQ(r.json()["technologies"].size(), 6u);

  r = post("/api/technologies/delete", Json{{"id", "nope"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "Film technology not found."}}));
  // An id that matches nothing is refused on save as well, instead of creating an entry under that
  // id.
  r = post("/api/technologies/save", Json{{"id", "nope"}, {"name", "X"}});
  EXPECT_EQ(r.status, 404);
  r = post("/api/technologies/save", Json{{"name", "  "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Film technology name is required.");
  // /api/state lists every technology, the inactive ones included.
  EXPECT_EQ(get("/api/state").json()["film_technologies"].size(), 6u);
}

// A downloaded catalog in the data folder is read instead of the built-in one.
class DownloadedCatalog : public CatalogApi {
  void prepare() override {
    // The brand is a bare name and there are no lines or sizes, so this is also the smallest
    // catalog the route has to cope with.
    write_text(data_ / "film_catalog.json",
               R"({"version": "9", "brands": ["Acme"], "sizes": [], "common_sizes": []})");
  }
};

TEST_F(DownloadedCatalog, DataFolderFileWins) {
  Json cat = get("/api/catalog").json()["catalog"];
  EXPECT_EQ(cat["version"], "9");
  EXPECT_EQ(cat["brand_names"], Json::array({"Acme"}));
  // No film rows at all: the built-in films are not mixed into a downloaded catalog.
  EXPECT_EQ(get("/api/catalog").json()["films"], Json::array());
}

}  // namespace
}  // namespace vm::testing
