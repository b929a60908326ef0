/*
 * Drives the film catalog through the edits a shop can make and checks them in three places: the
 * custom file on disk, the merged catalog in memory, and the rows of catalog_payload. Each fixture
 * test starts from the same small built-in catalog and an empty custom one. Edits are kept in the
 * custom catalog, and catalog_payload merges it over the built-in one, so the tests call that
 * before they look at merged lines. The state is shared and reached through lock_.
 */
#include "film/catalog_edits.h"
#include "film/film_catalog.h"
#include "film_fixture.h"

namespace vm::testing {
namespace {

// A small built-in catalog: one tint line with VLTs and one PPF line without.
Json small_catalog() {
  // List prices have two kinds of key: "5/S1" holds for VLT 5 in size S1, while "S2" holds for
  // that size at any VLT without its own entry.
  return Json{
      {"version", "1.0"},
      {"sizes", Json::array({Json{{"id", "S1"}, {"width_in", 40.0}, {"length_ft", 100.0}},
                             Json{{"id", "S2"}, {"width_in", 60.0}, {"length_ft", 100.0}}})},
      {"common_sizes", Json::array({"S1"})},
      {"brands",
       Json::array({Json{
           {"name", "Geoshield"},
           {"lines",
            Json::array({Json{{"name", "Apex Ultra"},
                              {"kind", "tint"},
                              {"vlts", Json::array({5, 35})},
                              {"sizes", Json::array({"S1", "S2"})},
                              {"list_prices", Json{{"5/S1", 692}, {"S2", 900}}},
                              {"handle", "apex"}},
                         Json{{"name", "Armor Clear"},
                              {"kind", "ppf"},
                              {"vlts", Json::array()},
                              {"sizes", Json::array({"S2"})}}})}}})}};
}

class Catalog : public FilmFixture {
 protected:
  // The state is replaced first, then saved and merged, because both of those calls take nothing
  // but the lock and work on what the state holds.
  void SetUp() override {
    FilmFixture::SetUp();
    film_catalog_state(lock_).builtin = small_catalog();
    film_catalog_state(lock_).custom = empty_custom_catalog();
    save_custom_catalog(lock_);
    merge_film_catalog(lock_);
  }
  // Builds the payload anew on each call, so it shows edits made since the last one.
  Json rows() { return catalog_payload(lock_)["films"]; }
  // Gives a null Json for an unknown id, so a check on one of its fields fails as a normal
  // mismatch.
  Json row(const std::string& id) {
    for (const auto& r : rows())
      if (r["id"] == id) return r;
    return Json();
  }
  // The reference points into the merged catalog, so don't keep it across an edit or a new merge.
  // Call catalog_payload, rows() or row() first, or it may show the catalog from before the edit.
  const Json& line(const char* brand, const char* name) {
    static const Json none;
    const Json* b = find_brand(film_catalog_state(lock_).merged, Json(brand));
    const Json* l = b ? find_line(*b, Json(name)) : nullptr;
    return l ? *l : none;
  }
};

TEST_F(Catalog, ShopFilmExtendsTheCatalogLine) {
  // Case and extra blanks in the names are ignored, so this film joins the existing line and adds
  // no second brand. 700.005 is stored just below the tie, so it rounds to 700.0.
  add_custom_film(lock_, Json{{"brand", "geoshield "},
                              {"line", "APEX  ultra"},
                              {"vlt", "20"},
                              {"sizes", "S1; custom, S3"},
                              {"list_price", "700.005"}});
  catalog_payload(lock_);
  const Json& brands = film_catalog_state(lock_).merged["brands"];
  ASSERT_EQ(brands.size(), 1u);
  ASSERT_EQ(brands[0]["lines"].size(), 2u);
  const Json& l = line("Geoshield", "Apex Ultra");
  // New VLTs and sizes go after the catalog's own, unsorted, and the word "custom" is not taken as
  // a size.
  EXPECT_EQ(l["vlts"], Json::array({5, 35, 20}));
  EXPECT_EQ(l["sizes"], Json::array({"S1", "S2", "S3"}));
  EXPECT_EQ(l["list_prices"]["20/S1"], 700.0);
  EXPECT_EQ(l["list_prices"]["20/S3"], 700.0);
  EXPECT_EQ(l["custom"], true);
  // The VLT-20 row belongs to the shop film; the catalog's rows count as custom now.
  Json film_row = rows()[2];
  EXPECT_TRUE(film_row["id"].get<std::string>().starts_with("c:"));
  EXPECT_EQ(film_row["vlt"], 20);
  EXPECT_EQ(film_row["list_price"], 700.0);
  EXPECT_EQ(row("b:geoshield|apex ultra|5")["custom"], true);
  // The built-in catalog as read is never changed by a merge.
  EXPECT_EQ(film_catalog_state(lock_).builtin, small_catalog());
}

TEST_F(Catalog, NewBrandComesAfterTheCatalogsBrands) {
  // vlt_pct is accepted as another key for the VLT.
  add_custom_film(lock_, Json{{"brand", "Shop Brand"}, {"line", "House"}, {"vlt_pct", 15}});
  Json cat = catalog_payload(lock_)["catalog"];
  EXPECT_EQ(cat["brand_names"], Json::array({"Geoshield", "Shop Brand"}));
  EXPECT_EQ(cat["brands"][1]["custom"], true);
  // A film without sizes takes the catalog's common sizes.
  EXPECT_EQ(film_catalog_state(lock_).custom["films"][0]["sizes"], Json::array({"S1"}));
  EXPECT_EQ(cat["brands"][1]["lines"][0]["sizes"], Json::array({"S1"}));
}

// With no VLT to put in front, the price key is the size alone. Sizes are trimmed and blank ones
// dropped, and suggested_list_price serves as another key for the price.
TEST_F(Catalog, PriceWithoutVltIsStoredUnderEverySize) {
  Json film = add_custom_film(lock_, Json{{"brand", "Halvard"},
                                          {"line", "Gloss"},
                                          {"sizes", Json::array({"S1", " S2 ", ""})},
                                          {"suggested_list_price", 692}});
  EXPECT_EQ(film["vlt"], nullptr);
  EXPECT_EQ(film["list_price"], 692.0);
  EXPECT_EQ(film["kind"], "custom");
  catalog_payload(lock_);
  EXPECT_EQ(line("Halvard", "Gloss")["list_prices"], (Json{{"S1", 692.0}, {"S2", 692.0}}));
}

TEST_F(Catalog, AddRefusesMissingNamesAndTextVlts) {
  EXPECT_THROW(add_custom_film(lock_, Json{{"brand", "A"}, {"line", "  "}}), UserError);
  // A VLT has to be a finite number; "inf" is refused just like a word.
  EXPECT_THROW(add_custom_film(lock_, Json{{"brand", "A"}, {"line", "B"}, {"vlt", "dark"}}),
               UserError);
  EXPECT_THROW(add_custom_film(lock_, Json{{"brand", "A"}, {"line", "B"}, {"vlt", "inf"}}),
               UserError);
  // A refused film must leave nothing behind in the file.
  EXPECT_TRUE(read_data("film_catalog_custom.json")["films"].empty());
  // "custom" defers to vlt_custom.
  Json f = add_custom_film(
      lock_, Json{{"brand", "A"}, {"line", "B"}, {"vlt", "custom"}, {"vlt_custom", "12.0"}});
  // A whole number is kept as an integer, so "12.0" becomes 12.
  EXPECT_TRUE(f["vlt"].is_number_integer());
  EXPECT_EQ(f["vlt"], 12);
}

TEST_F(Catalog, HidingAndShowingARowHidesTheWholeLine) {
  // The edit is recorded twice: the id goes into the hidden list, and an update entry holds the
  // brand, line and VLT taken from the id.
  update_catalog_row(lock_, Json{{"id", "b:geoshield|apex ultra|35"}, {"hidden", true}});
  Json custom = read_data("film_catalog_custom.json");
  EXPECT_EQ(custom["hidden"], Json::array({"b:geoshield|apex ultra|35"}));
  Json upd = custom["updates"]["b:geoshield|apex ultra|35"];
  EXPECT_EQ(upd, (Json{{"brand", "geoshield"}, {"line", "apex ultra"}, {"vlt", 35},
                       {"hidden", true}}));
  // Only the row for 35 was hidden, yet the row for 5 follows because it belongs to the same line.
  // The other line of the brand is untouched.
  EXPECT_EQ(row("b:geoshield|apex ultra|5")["hidden"], true);
  EXPECT_EQ(row("b:geoshield|apex ultra|35")["hidden"], true);
  EXPECT_EQ(row("b:geoshield|armor clear|")["hidden"], false);
  EXPECT_EQ(line("Geoshield", "Apex Ultra")["hidden_vlts"], Json::array({35}));

  // Showing the row again takes its id off the hidden list and brings the whole line back.
  update_catalog_row(lock_, Json{{"id", "b:geoshield|apex ultra|35"}, {"hidden", false}});
  EXPECT_TRUE(read_data("film_catalog_custom.json")["hidden"].empty());
  EXPECT_EQ(row("b:geoshield|apex ultra|5")["hidden"], false);
  EXPECT_EQ(row("b:geoshield|apex ultra|35")["hidden"], false);
}

// A line without VLTs still needs a row to be seen and edited, so its id keeps the last bar with
// nothing after it.
TEST_F(Catalog, LineWithoutVltsGivesOneRowEndingInABar) {
  Json r = row("b:geoshield|armor clear|");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["vlt"], nullptr);
  EXPECT_EQ(r["kind"], "ppf");
  EXPECT_EQ(r["has_list_prices"], false);
  EXPECT_EQ(r["handle"], "");
  update_catalog_row(lock_, Json{{"id", "b:geoshield|armor clear|"}, {"hidden", true}});
  EXPECT_EQ(row("b:geoshield|armor clear|")["hidden"], true);
  // With no VLT to put into hidden_vlts, the line itself carries the hidden flag.
  EXPECT_EQ(line("Geoshield", "Armor Clear").value("hidden", false), true);
}

TEST_F(Catalog, SamplePricePrefersVltThenSizeOnly) {
  // VLT 5 finds its own key "5/S1". VLT 35 has none, so it falls back to the key "S2" and shows
  // 900.
  EXPECT_EQ(row("b:geoshield|apex ultra|5")["list_price"], 692);
  EXPECT_EQ(row("b:geoshield|apex ultra|35")["list_price"], 900);
  // The VLT is cut to a whole number before the lookup, so 5.9 finds "5/S1".
  EXPECT_EQ(lookup_suggested_list(lock_, "GEOSHIELD", "apex ultra", 5.9, "S1"), 692);
  EXPECT_EQ(lookup_suggested_list(lock_, "Geoshield", "Apex Ultra", 35, "S2"), 900);
  // Neither "35/S1" nor "S1" is a key, and the answer is null instead of a price from another
  // size.
  EXPECT_EQ(lookup_suggested_list(lock_, "Geoshield", "Apex Ultra", 35, "S1"), nullptr);
  EXPECT_EQ(lookup_suggested_list(lock_, "Geoshield", "Apex Ultra", 5, "custom"), nullptr);
  EXPECT_EQ(lookup_size(lock_, "S2")["width_in"], 60.0);
  // Size ids must match in case, unlike brand and line names.
  EXPECT_EQ(lookup_size(lock_, "s2"), nullptr);
}

TEST_F(Catalog, PlainTextBrandsHaveNoLinesAndNoRows) {
  // Here the built-in catalog is changed without a merge call, and the payload still shows the new
  // brands.
  film_catalog_state(lock_).builtin = Json{{"brands", Json::array({"Acme", "Zenith"})}};
  Json payload = catalog_payload(lock_);
  EXPECT_EQ(payload["catalog"]["brands"][0], (Json{{"name", "Acme"}, {"lines", Json::array()}}));
  EXPECT_EQ(payload["catalog"]["brand_names"], Json::array({"Acme", "Zenith"}));
  EXPECT_EQ(payload["catalog"]["geoshield_lines"], Json::array());
  EXPECT_TRUE(payload["films"].empty());
}

TEST_F(Catalog, MixedHiddenVltsSortNumbersFirstThenText) {
  Json cat = small_catalog();
  // Numbers are ordered by value and texts come after them by letter, while null is dropped: 5.5,
  // 70, "b", "dark". A mixed list needs this rule because numbers and texts have no natural order
  // between them.
  cat["brands"][0]["lines"][0]["hidden_vlts"] = Json::array({"dark", 70, nullptr, "b", 5.5});
  film_catalog_state(lock_).builtin = cat;
  update_catalog_row(lock_,
                     Json{{"id", "b:geoshield|apex ultra|35"}, {"vlt", 35}, {"hidden", false}});
  catalog_payload(lock_);
  EXPECT_EQ(line("Geoshield", "Apex Ultra")["hidden_vlts"],
            Json::array({5.5, 70, "b", "dark"}));
}

TEST_F(Catalog, UpdateOfAShopFilmAndItsDelete) {
  Json f = add_custom_film(lock_, Json{{"brand", "A"}, {"line", "B"}, {"vlt", 5}, {"sizes", "S1"}});
  std::string id = "c:" + f["id"].get<std::string>();
  // The VLT is checked before anything is changed, so the new brand in the same request must not
  // be stored either.
  EXPECT_THROW(update_catalog_row(lock_, Json{{"id", id}, {"vlt", "abc"}, {"brand", "Z"}}),
               UserError);
  EXPECT_EQ(read_data("film_catalog_custom.json")["films"][0], f);
  // A blank brand keeps the old name, because a film must have one, while a blank VLT clears the
  // value to null.
  update_catalog_row(
      lock_,
      Json{
          {"id", id}, {"brand", " "}, {"vlt_pct", ""}, {"list_price", "12.345"}, {"hidden", true}});
  Json stored = read_data("film_catalog_custom.json")["films"][0];
  EXPECT_EQ(stored["brand"], "A");
  EXPECT_EQ(stored["vlt"], nullptr);
  EXPECT_EQ(stored["list_price"], 12.35);  // 12.345 is stored just above the tie
  EXPECT_EQ(stored["hidden"], true);
  EXPECT_EQ(row(id)["hidden"], true);
  EXPECT_THROW(update_catalog_row(lock_, Json{{"id", "c:nope"}}), UserError);
  update_catalog_row(lock_, Json{{"id", id}, {"delete", true}});
  EXPECT_TRUE(read_data("film_catalog_custom.json")["films"].empty());
}

TEST_F(Catalog, RowPriceUpdateGoesUnderVltAndSizes) {
  // The price is filed under the VLT from the id and the size from the same request, which gives
  // "5/S2".
  update_catalog_row(
      lock_, Json{{"id", "b:geoshield|apex ultra|5"}, {"sizes", "S2"}, {"list_price", 710}});
  update_catalog_row(lock_, Json{{"id", "b:geoshield|armor clear|"}, {"list_price", "n/a"}});
  Json updates = read_data("film_catalog_custom.json")["updates"];
  EXPECT_EQ(updates["b:geoshield|apex ultra|5"]["list_prices"], (Json{{"5/S2", 710.0}}));
  // A price that is not a number leaves an empty price table and does not fail the update.
  EXPECT_EQ(updates["b:geoshield|armor clear|"]["list_prices"], Json::object());
  catalog_payload(lock_);
  // Sizes in a row update replace the line's list, whereas a shop film adds to it.
  EXPECT_EQ(line("Geoshield", "Apex Ultra")["sizes"], Json::array({"S2"}));
  // The new key "5/S2" now wins over the older "S2" price of 900.
  EXPECT_EQ(lookup_suggested_list(lock_, "Geoshield", "Apex Ultra", 5, "S2"), 710.0);
  EXPECT_THROW(update_catalog_row(lock_, Json{{"id", " "}}), UserError);
}

TEST_F(Catalog, TechnologiesGetUniqueIdsAndBuiltinsOnlyDeactivate) {
  // Saving without an id creates a new entry each time, so equal names get the endings -2 and -3.
  for (int i = 0; i < 3; ++i) save_technology(lock_, Json{{"name", " Nano  Ceramic "}});
  Json techs = film_technologies(lock_, true);
  // Five built-in technologies come first, followed by the three just saved.
  ASSERT_EQ(techs.size(), 8u);
  EXPECT_EQ(techs[5]["id"], "nano-ceramic");
  EXPECT_EQ(techs[6]["id"], "nano-ceramic-2");
  EXPECT_EQ(techs[7]["id"], "nano-ceramic-3");
  EXPECT_EQ(techs[7]["builtin"], false);
  delete_technology(lock_, "carbon");
  delete_technology(lock_, "nano-ceramic-2");
  techs = film_technologies(lock_, true);
  // The shop's own entry is gone, while the built-in one stays in the list as inactive.
  ASSERT_EQ(techs.size(), 7u);
  EXPECT_EQ(techs[0], (Json{{"id", "carbon"}, {"name", "Carbon"}, {"active", false},
                            {"builtin", true}}));
  EXPECT_EQ(film_technologies(lock_, false).size(), 4u);  // ceramic, ppf, two nano-ceramics
  EXPECT_THROW(delete_technology(lock_, "nope"), FilmNotFoundError);
  // An id in the request means an update, so an unknown one fails and creates nothing.
  EXPECT_THROW(save_technology(lock_, Json{{"id", "nope"}, {"name", "X"}}), FilmNotFoundError);
  EXPECT_THROW(save_technology(lock_, Json{{"name", ""}}), UserError);
  // A name without letters or digits cannot give an id, so "tech-" and eight more characters stand
  // in.
  std::string fallback = _technology_id(" *** ");
  EXPECT_EQ(fallback.size(), 13u);
  EXPECT_TRUE(fallback.starts_with("tech-"));
  // Each run of other characters becomes one hyphen, and hyphens at the ends are removed.
  EXPECT_EQ(_technology_id("-- Ceramic / IR 2.0 --"), "ceramic-ir-2-0");
}

TEST_F(Catalog, CustomFileShapes) {
  // A file whose top level is not an object is replaced as a whole by the empty custom catalog.
  write_data(paths().output / "film_catalog_custom.json", "[1, 2]");
  EXPECT_EQ(load_custom_catalog(lock_), empty_custom_catalog());
  write_data(paths().output / "film_catalog_custom.json", "{\"films\": []}");
  // Here the missing hidden and updates keys are filled in, but technologies is not, so the list
  // of them is empty and the built-in ones do not appear.
  Json c = load_custom_catalog(lock_);
  EXPECT_EQ(c, (Json{{"films", Json::array()}, {"hidden", Json::array()},
                     {"updates", Json::object()}}));
  EXPECT_TRUE(film_technologies(lock_, true).empty());
  // Keys of the wrong kind read as empty, so the shop can still add films.
  write_data(paths().output / "film_catalog_custom.json", "{\"films\": 5, \"updates\": []}");
  add_custom_film(lock_, Json{{"brand", "A"}, {"line", "B"}});
  EXPECT_EQ(read_data("film_catalog_custom.json")["films"].size(), 1u);
}

// The second argument is the fallback for null, an empty text or a value that is neither text nor
// array. A number inside an array is turned into text.
TEST(ParseSizes, Forms) {
  EXPECT_EQ(_parse_sizes(Json(" a, b;;c ")), Json::array({"a", "b", "c"}));
  EXPECT_EQ(_parse_sizes(Json::array({" a ", 5, ""})), Json::array({"a", "5"}));
  EXPECT_EQ(_parse_sizes(Json(), Json::array({"x"})), Json::array({"x"}));
  EXPECT_EQ(_parse_sizes(Json(""), Json::array({"x"})), Json::array({"x"}));
  EXPECT_EQ(_parse_sizes(Json(12), Json::array({"x"})), Json::array({"x"}));
}

// Names are trimmed, put in lower case and reduced to single blanks, so spellings that differ in
// these ways share a row id. A film id, when given, replaces the whole brand, line and VLT form.
TEST(RowIds, Forms) {
  EXPECT_EQ(film_row_id(" Geoshield ", "Apex   Ultra", 5), "b:geoshield|apex ultra|5");
  EXPECT_EQ(film_row_id("A", "B", nullptr), "b:a|b|");
  EXPECT_EQ(film_row_id("A", "B", 5, "abc"), "c:abc");
}

}  // namespace
}  // namespace vm::testing
