// The price book and the packages: the built-in set exactly, its migration, saves with their
// rounding, refusals that change nothing, package edits that keep unknown keys, and the roll a
// technology draws on.
#include "pricing/price_book.h"

#include <gtest/gtest.h>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "film/rolls.h"
#include "pricing/packages.h"
#include "shop_folder.h"

namespace vm {
namespace {

using testing::ShopFolderTest;

// Spells the built-in set out by hand instead of deriving it from the code under test, so a
// changed price, text or position fails the comparison. The order counts, because arrays are
// compared element by element.
Json expected_builtin() {
  // The five prices are given in the order dyed, carbon, ceramic, metalized, ppf. For the front
  // doors, 120, 150, 200, 150, 0 makes carbon 150 and ppf 0.
  auto row = [](const char* id, const char* name, const char* desc, Json tags, int min,
                std::array<int, 5> p) {
    return Json{{"id", id},
                {"name", name},
                {"category", "Window Tint"},
                {"description", desc},
                {"match_tags", tags},
                {"match_min", min},
                {"prices",
                 {{"dyed", p[0]},
                  {"carbon", p[1]},
                  {"ceramic", p[2]},
                  {"metalized", p[3]},
                  {"ppf", p[4]}}}};
  };
  return Json::array({
      row("default-front-doors", "Front Side Doors", "Two front side windows", {"front_doors"}, 2,
          {120, 150, 200, 150, 0}),
      row("default-sunstrip", "Sunstrip", "Windshield sunstrip / banner", {"sunstrip"}, 1,
          {80, 100, 125, 100, 0}),
      row("default-front-windshield", "Front Windshield", "Full front windshield", {"windshield"},
          1, {160, 200, 275, 220, 0}),
      row("default-back-glass", "Back Glass", "Rear back glass / backlight", {"back_glass"}, 1,
          {160, 200, 275, 200, 0}),
      row("default-back-glass-sliders", "Back Glass Sliders",
          "Left/right truck back glass sliders (F-250 etc.)", {"back_glass_slider"}, 1,
          {80, 100, 140, 100, 0}),
      row("default-pano", "Back Glass Front / Pano",
          "Back glass front, panoramic roof, or sunroof glass", {"pano", "back_glass_front"}, 1,
          {160, 200, 275, 200, 0}),
      row("default-rear-doors", "Rear Side Doors", "Two rear side rollups / doors", {"rear_doors"},
          2, {120, 150, 200, 150, 0}),
      row("default-rear-quarters", "Rear Quarters", "Left + right rear quarter glass",
          {"rear_quarters"}, 2, {100, 125, 175, 125, 0}),
      row("default-rear-package", "Full Rear Package", "Rear doors + rear quarters + back glass",
          {"rear_doors", "rear_quarters", "back_glass"}, 3, {300, 375, 500, 375, 0}),
  });
}

// A package without an id shows up as an empty string, so it still takes a place in the list.
std::vector<std::string> ids(const Json& packages) {
  std::vector<std::string> out;
  for (const auto& p : packages) out.push_back(p.value("id", ""));
  return out;
}

class PriceBook : public ShopFolderTest {
 protected:
  // A file that cannot be read gives a marker text, so two snapshots can be compared even when the
  // file does not exist.
  std::string file(const char* name) { return read_file(data_ / name).value_or("<none>"); }
};

TEST_F(PriceBook, TheBuiltInPackagesExactly) {
  EXPECT_EQ(builtin_packages(), expected_builtin());
  // The default set is three of the nine built-in packages; the migration adds the other six.
  EXPECT_EQ(ids(default_packages()),
            (std::vector<std::string>{"default-front-doors", "default-front-windshield",
                                      "default-rear-package"}));
}

TEST_F(PriceBook, MigrationCompletesTheSetRefillsMissingCarbonAndKeepsUnknownKeys) {
  Json stored = default_packages();
  // The zero carbon price triggers the refill, and the ceramic price of 210 shows what it costs:
  // it is replaced by the built-in 200.
  stored[0]["prices"] = {{"carbon", 0}, {"ceramic", 210}};
  stored[0]["shop_note"] = "kept";
  // This package has a carbon price but no tags and no dyed price. The tags are to be filled in,
  // while the short price list stays as it is.
  stored.push_back(Json{{"id", "default-back-glass"},
                        {"name", "Back Glass"},
                        {"prices", {{"carbon", 180}, {"ceramic", 260}}}});
  pricing_state(lock_).packages = stored;

  // Stored packages keep their places, and the missing built-ins follow in the order of the
  // built-in set.
  const Json& after = migrate_package_match_tags(lock_);
  EXPECT_EQ(ids(after),
            (std::vector<std::string>{
                "default-front-doors", "default-front-windshield", "default-rear-package",
                "default-back-glass", "default-sunstrip", "default-back-glass-sliders",
                "default-pano", "default-rear-doors", "default-rear-quarters"}));
  // carbon 0: the built-in prices are laid over the stored ones
  EXPECT_EQ(
      after[0]["prices"],
      Json({{"carbon", 150}, {"ceramic", 200}, {"dyed", 120}, {"metalized", 150}, {"ppf", 0}}));
  EXPECT_EQ(after[0]["shop_note"], "kept");
  EXPECT_EQ(after[3]["prices"], Json({{"carbon", 180}, {"ceramic", 260}}));  // carbon 180: kept
  EXPECT_EQ(after[3]["match_tags"], Json::array({"back_glass"}));
  // The migration also writes its result, so the file must hold the same array as the memory.
  EXPECT_EQ(parse_json(file("packages.json")), after);

  // A deleted built-in comes back with its built-in values.
  delete_package(lock_, "default-sunstrip");
  EXPECT_EQ(pricing_state(lock_).packages.size(), 8u);
  const Json& back = migrate_package_match_tags(lock_);
  // Guards the index 8 used below. The restored package goes to the end, not back to its former
  // place.
  ASSERT_EQ(back.size(), 9u);
  EXPECT_EQ(back[8]["id"], "default-sunstrip");
  EXPECT_EQ(back[8]["prices"], expected_builtin()[1]["prices"]);
}

TEST_F(PriceBook, SaveSetsLaborInBothPlacesRoundsHalfEvenAndDefaultsZeroPerFoot) {
  pricing_state(lock_).packages = default_packages();
  // The request mixes new values with blanks: a zero and an empty text, a number given as text, an
  // unknown technology, one package with an id to be changed and one without an id to be added.
  Json book = save_price_book(
      lock_, Json{{"labor", 95},
                  {"film_per_ft", {{"ceramic", 0}, {"carbon", "9.5"}, {"custom-x", 11.00005}}},
                  {"architectural_labor", 120.125},
                  {"packages",
                   {{{"id", "default-front-doors"}, {"prices", {{"carbon", 2.675}, {"dyed", ""}}}},
                    {{"name", " Tint removal "},
                     {"prices", {{"carbon", 0.125}}},
                     {"items", {"a", " ", "b"}}}}}});
  EXPECT_EQ(book["labor"], 95.0);
  EXPECT_EQ(shop_settings(lock_).value("labor"), 95.0);
  // A per-foot price of 0 is stored as the default of 8, not as a free film.
  EXPECT_EQ(book["film_per_ft"]["ceramic"], 8.0);
  EXPECT_EQ(book["film_per_ft"]["carbon"], 9.5);
  EXPECT_EQ(book["film_per_ft"]["custom-x"], 11.0);  // four decimals, half to even
  // 120.125 is an exact tie, so it goes to the even cent, 120.12, and not up to 120.13.
  EXPECT_EQ(book["architectural_labor"], 120.12);
  const Json& pk = pricing_state(lock_).packages;
  // As a binary number 2.675 lies slightly below the tie, so it rounds down to 2.67.
  EXPECT_EQ(pk[0]["prices"]["carbon"], 2.67);
  // A blank package price becomes 0, unlike the per-foot price, where 0 turns into the default.
  EXPECT_EQ(pk[0]["prices"]["dyed"], 0.0);
  EXPECT_EQ(pk[0]["prices"]["ceramic"], 200);  // untouched keys stay
  // The package without an id is appended with a new one. Its name is trimmed, and the blank entry
  // among its items is dropped.
  const Json& added = pk.back();
  EXPECT_EQ(added["name"], "Tint removal");
  EXPECT_EQ(added["id"].get<std::string>().size(), 14u);  // pkg- and ten hex digits
  EXPECT_EQ(added["prices"]["carbon"], 0.12);
  EXPECT_EQ(added["items"], Json::array({"a", "b"}));

  auto settings = parse_json(file("settings.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["labor"], 95.0);
  // The stored book is complete: technologies that the request did not name, and the flat-glass
  // price, are written with their default of 8.
  EXPECT_EQ((*settings)["price_book"], Json({{"labor", 95.0},
                                             {"film_per_ft",
                                              {{"carbon", 9.5},
                                               {"ceramic", 8.0},
                                               {"ppf", 8.0},
                                               {"dyed", 8.0},
                                               {"metalized", 8.0},
                                               {"custom-x", 11.0}}},
                                             {"architectural_per_sqft", 8.0},
                                             {"architectural_labor", 120.12}}));
  EXPECT_EQ(parse_json(file("packages.json")), pk);
}

TEST_F(PriceBook, RefusedValuesChangeNothingInMemoryOrOnDisk) {
  pricing_state(lock_).packages = default_packages();
  // A valid save first gives a known state, with labor at 80, against which each refused save is
  // compared.
  save_price_book(lock_, Json{{"labor", 80}});
  const std::string settings_before = file("settings.json");
  const std::string packages_before = file("packages.json");
  // This is a copy and not a reference, so a change made by a refused save would show up as a
  // difference.
  const Json memory_before = pricing_state(lock_).packages;

  // The message is a part of the expected text; the first case gives the full sentence, including
  // the refused value in quotes.
  struct Case {
    Json payload;
    const char* message;
  };
  // Text that stands for infinity or overflows, such as "1e999", is refused like a word, and true
  // does not pass as the number 1.
  const Case cases[] = {
      {{{"labor", -5}},
       "The labor charge must be a number of 0 or more, such as 75 (\u201c-5\u201d is not)."},
      {{{"labor", "lots"}}, "The labor charge must be a number"},
      {{{"film_per_ft", {{"ceramic", "inf"}}}}, "The price per foot of ceramic must be a number"},
      {{{"film_per_ft", {{"ceramic", "1e999"}}}}, "The price per foot of ceramic must be a number"},
      {{{"architectural_per_sqft", true}}, "The flat-glass price per square foot must be a number"},
      // The first package's change is valid; the second is not: neither is applied.
      {{{"packages",
         {{{"id", "default-front-doors"}, {"prices", {{"carbon", 99}}}},
          {{"id", "default-front-windshield"}, {"prices", {{"ceramic", -1}}}}}}},
       "The ceramic price of Front Windshield must be a number of 0 or more"},
      {{{"packages", {{{"id", "default-front-doors"}, {"match_min", "two"}}}}},
       "The minimum count of pieces must be a whole number"},
  };
  for (const auto& c : cases) {
    try {
      save_price_book(lock_, c.payload);
      // Reached when the save did not throw, which would mean that a bad value was accepted. An
      // exception of another type is not caught here and fails the test as well.
      ADD_FAILURE() << "accepted " << c.payload.dump();
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The files and the memory are compared after each case, so a partial write is reported with
    // the payload that caused it.
    EXPECT_EQ(file("settings.json"), settings_before) << c.payload.dump();
    EXPECT_EQ(file("packages.json"), packages_before) << c.payload.dump();
    EXPECT_EQ(pricing_state(lock_).packages, memory_before) << c.payload.dump();
    EXPECT_EQ(shop_settings(lock_).value("labor"), 80.0);
  }
}

TEST_F(PriceBook, PackageSaveKeepsUnknownKeysInfersTagsAndRefusesBadPrices) {
  pricing_state(lock_).packages = default_packages();
  // Without an id this makes a new package. The name alone supplies the tag and the minimum of 2,
  // and the text "130" is stored as a number.
  Json made = save_package(
      lock_,
      Json{{"name", "Two Front Windows"}, {"color", "blue"}, {"prices", {{"carbon", "130"}}}});
  EXPECT_EQ(made["match_tags"], Json::array({"front_doors"}));
  EXPECT_EQ(made["match_min"], 2);
  EXPECT_EQ(made["prices"]["carbon"], 130.0);
  EXPECT_EQ(made["color"], "blue");

  // An edit by id may leave out the name, as the record already has one. The prices, however, are
  // replaced as a whole: carbon 130 is gone afterwards, whereas save_price_book changes the named
  // prices and keeps the rest.
  Json edited = save_package(lock_, Json{{"id", made["id"]}, {"prices", {{"ceramic", 180}}}});
  EXPECT_EQ(edited["color"], "blue");
  EXPECT_EQ(edited["name"], "Two Front Windows");
  EXPECT_EQ(edited["prices"], Json({{"ceramic", 180.0}}));  // the record's keys are written whole

  // Taken after the edit, so that the three refusals below can be shown to leave both the file and
  // the last package alone.
  const std::string before = file("packages.json");
  EXPECT_THROW(save_package(lock_, Json{{"id", made["id"]}, {"prices", {{"carbon", -1}}}}),
               UserError);
  EXPECT_THROW(save_package(lock_, Json{{"prices", {{"carbon", 1}}}}), UserError);  // no name
  EXPECT_THROW(save_package(lock_, Json{{"id", made["id"]}, {"match_min", 1.5}}), UserError);
  EXPECT_EQ(file("packages.json"), before);
  EXPECT_EQ(pricing_state(lock_).packages.back(), edited);

  // The name also contains "Windshield", yet it must get the sunstrip tag and not the windshield
  // one.
  EXPECT_EQ(save_package(lock_, Json{{"name", "Windshield Strip"}})["match_tags"],
            Json::array({"sunstrip"}));
}

// The first roll in the list with film left wins if its technology is the wanted one or blank, so
// a blank roll ahead of the carbon one is taken. Failing that, a tint roll of another technology
// goes before a ppf roll, and a ppf roll is taken when nothing else has film. Rolls with 0 feet
// are passed over.
TEST_F(PriceBook, RollForATechnology) {
  auto roll = [](const char* id, const char* tech, const char* kind, double ft) {
    return Json{{"id", id}, {"technology", tech}, {"kind", kind}, {"remaining_ft", ft}};
  };
  struct Case {
    Json rolls;
    const char* tech;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {Json::array({roll("C1", "ceramic", "tint", 10), roll("N", "", "tint", 5),
                    roll("K", "carbon", "tint", 5)}),
       "carbon", "N"},
      {Json::array({roll("K", "carbon", "tint", 5), roll("N", "", "tint", 5)}), "carbon", "K"},
      {Json::array({roll("K0", "carbon", "tint", 0), roll("C", "ceramic", "ppf", 5),
                    roll("T", "ceramic", "tint", 5)}),
       "carbon", "T"},
      {Json::array({roll("P", "ppf", "ppf", 5)}), "carbon", "P"},
      {Json::array({roll("K0", "carbon", "tint", 0)}), "carbon", ""},
  };
  for (const auto& c : cases) {
    rolls_state(lock_).rolls = c.rolls;
    Json* got = package_roll_for_technology(lock_, c.tech);
    // A null pointer means that no roll fits; it is turned into the empty text that the cases use
    // for none.
    EXPECT_EQ(got ? (*got)["id"].get<std::string>() : "", c.want) << c.rolls.dump();
  }
}

}  // namespace
}  // namespace vm
