// Matching selected pieces to the built-in packages (multi-piece pass first, then single pieces),
// and drafting packages from kit patterns.
#include "pricing/matching.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "kits/catalog.h"
#include "kits/job_state.h"
#include "pricing/packages.h"
#include "shop_folder.h"

namespace vm {
namespace {

using testing::ShopFolderTest;

// Reduces a matched line to the package id and the pieces it covers. The defaulted comparison
// checks the pieces in order as well.
struct Line {
  std::string id;
  std::vector<std::string> pieces;
  bool operator==(const Line&) const = default;
};

// Lets a failed comparison print the lines in readable form.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  os << l.id << "[";
  for (const auto& p : l.pieces) os << p << ";";
  return os << "]";
}

// Takes the packages by value because matching fills in missing tags on the array it is given; the
// caller's array stays as it was.
std::vector<Line> match(std::vector<std::string> names, Json packages = builtin_packages()) {
  Json lines = match_packages_for_selection(Json(names), packages);
  std::vector<Line> out;
  for (const auto& l : lines) {
    // The quantity stays at 1 even when a package is used twice: a second use is a second line.
    EXPECT_EQ(l["_match_qty"], 1);
    out.push_back(
        {l["id"].get<std::string>(), l["_covered_pieces"].get<std::vector<std::string>>()});
  }
  return out;
}

struct MatchCase {
  const char* what;
  std::vector<std::string> selected;
  std::vector<Line> lines;
};

// Lines follow the order of the families, not of the selection: BACK GLASS is picked first in the
// second case and comes out last. The rear package has a minimum of 3, yet two rear doors and a
// back glass, also three pieces, do not get it, since the quarters family is missing. Four front
// door pieces are split into two pairs. A single front rollup still gets the doors package,
// although its minimum is 2, through the pass for single pieces.
TEST(MatchPackages, PassesOverTheBuiltInPackages) {
  const MatchCase cases[] = {
      {"fills one package exactly",
       {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"},
       {{"default-front-doors", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}}}},
      {"needs two packages and a single one, in family order",
       {"BACK GLASS", "LEFT FRONT ROLLUP", "WINDSHIELD", "RIGHT FRONT ROLLUP"},
       {{"default-front-doors", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}},
        {"default-front-windshield", {"WINDSHIELD"}},
        {"default-back-glass", {"BACK GLASS"}}}},
      {"the rear package takes all five",
       {"LEFT REAR DOOR", "RIGHT REAR DOOR", "LEFT REAR QUARTER", "RIGHT REAR QUARTER",
        "BACK GLASS"},
       {{"default-rear-package",
         {"LEFT REAR DOOR", "RIGHT REAR DOOR", "LEFT REAR QUARTER", "RIGHT REAR QUARTER",
          "BACK GLASS"}}}},
      {"the rear package needs three families",
       {"LEFT REAR DOOR", "RIGHT REAR DOOR", "BACK GLASS"},
       {{"default-rear-doors", {"LEFT REAR DOOR", "RIGHT REAR DOOR"}},
        {"default-back-glass", {"BACK GLASS"}}}},
      {"truck sliders and the centre glass",
       {"LEFT BACK GLASS", "RIGHT BACK GLASS", "CENTER BACK GLASS"},
       {{"default-back-glass-sliders", {"LEFT BACK GLASS"}},
        {"default-back-glass-sliders", {"RIGHT BACK GLASS"}},
        {"default-back-glass", {"CENTER BACK GLASS"}}}},
      {"four front door pieces make two lines",
       {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP", "LF DOOR", "RF DOOR"},
       {{"default-front-doors", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}},
        {"default-front-doors", {"LF DOOR", "RF DOOR"}}}},
      {"one front rollup still takes the doors package",
       {"LEFT FRONT ROLLUP"},
       {{"default-front-doors", {"LEFT FRONT ROLLUP"}}}},
      {"a defroster is back glass",
       {"BACK GLASS DEFROSTER"},
       {{"default-back-glass", {"BACK GLASS DEFROSTER"}}}},
      {"fits none", {"HOOD", "LEFT SIDE WINDOW"}, {}},
      {"nothing selected", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.selected), c.lines) << c.what;
}

TEST(MatchPackages, PackagesWithoutIdsTakeNoPartAndMissingTagsAreFilledInMemory) {
  // The first package would fit the front doors by its name and comes first, but it has no id. The
  // second has no tags, so its match depends on what is inferred from "Two Front Windows".
  Json packages = Json::array({Json{{"name", "Front Side Doors"}, {"prices", {{"carbon", 1}}}},
                               Json{{"id", "pkg-1"}, {"name", "Two Front Windows"}}});
  EXPECT_EQ(match({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}, packages),
            (std::vector<Line>{{"pkg-1", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}}}));
  // Calls the matcher directly, without the copy made by match(), so that the tags and the minimum
  // it fills in can be seen on this array.
  Json lines = match_packages_for_selection(Json::array({"LEFT FRONT ROLLUP"}), packages);
  EXPECT_EQ(packages[1]["match_tags"], Json::array({"front_doors"}));
  EXPECT_EQ(packages[1]["match_min"], 2);
  EXPECT_EQ(lines[0]["name"], "Two Front Windows");
}

class PatternSync : public ShopFolderTest {};

TEST_F(PatternSync, AddsADraftForAnUncoveredFamilyOnceAndKeepsPrices) {
  // The kit mixes a piece stored as an object with pieces stored as plain strings, and both forms
  // must be read. The name that starts with a dot is left out of piece_names.
  kit_catalog(lock_).kits = Json::array({Json{
      {"id", "k"}, {"pieces", Json::array({Json{{"name", "HOOD"}}, "BACK GLASS", ".hidden"})}}});
  pricing_state(lock_).packages = default_packages();
  pricing_state(lock_).packages[0]["prices"]["carbon"] = 0;  // refilled by the migration only

  // An empty request takes the piece names from the kit catalog; the next test passes its own
  // list.
  Json r = sync_packages_from_patterns(lock_, Json::object());
  ASSERT_TRUE(r["ok"].get<bool>());
  EXPECT_EQ(r["piece_names"], Json::array({"HOOD", "BACK GLASS"}));
  // Stops the test if nothing was added, since the lines below read the first added entry.
  ASSERT_EQ(r["added_count"], 1) << r["added"].dump();
  EXPECT_EQ(r["added"][0]["id"], "auto-piece-hood");
  EXPECT_EQ(r["added"][0]["name"], "Hood");
  EXPECT_EQ(r["message"], "Added 1 package from patterns \u2014 set your prices");
  // This reference points into the stored array, so it is read before the second sync, which may
  // change that array.
  const Json& draft = pricing_state(lock_).packages.back();
  EXPECT_EQ(draft["match_tags"], Json::array({"piece_hood"}));
  EXPECT_EQ(draft["from_patterns"], true);
  for (const char* t : {"carbon", "ceramic", "ppf", "dyed", "metalized"})
    EXPECT_EQ(draft["prices"][t], 0) << t;
  // The back glass is covered by the built-in Back Glass package: no draft for it.
  auto stored = parse_json(*read_file(data_ / "packages.json"));
  ASSERT_TRUE(stored);
  // Ten is the nine built-in packages, completed from the three set above, plus the hood draft.
  EXPECT_EQ(stored->size(), 10u);
  EXPECT_EQ((*stored)[0]["prices"]["carbon"], 150);

  // The draft's own piece_hood tag now covers the hood, so a second run finds nothing to add.
  Json again = sync_packages_from_patterns(lock_, Json::object());
  EXPECT_EQ(again["added_count"], 0);
  EXPECT_EQ(again["message"], "Price book already covers kit patterns");
}

TEST_F(PatternSync, AFamilyAPackageCoversByInferredTagsAddsNoDraft) {
  pricing_state(lock_).packages = Json::array();
  // The migration returns the live array of the state, so the package pushed onto it below is the
  // one the sync sees.
  Json& packages = migrate_package_match_tags(lock_);
  packages.push_back(Json{{"id", "pkg-x"}, {"name", "rear vents"}, {"prices", {{"carbon", 60}}}});
  Json r =
      sync_packages_from_patterns(lock_, Json{{"piece_names", Json::array({"LEFT REAR VENT"})}});
  EXPECT_EQ(r["added_count"], 0);
  // No draft was appended, so the last package is still pkg-x. It gained its tag from its name,
  // and its prices were not padded with the other technologies.
  const Json& p = pricing_state(lock_).packages.back();
  EXPECT_EQ(p["match_tags"], Json::array({"rear_vents"}));
  EXPECT_EQ(p["prices"], Json({{"carbon", 60}}));
}

}  // namespace
}  // namespace vm
