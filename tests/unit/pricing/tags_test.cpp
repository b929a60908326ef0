// The window-family rules: tags of piece names (the sample kits' names and odd spellings), tags
// of package words, minimums, the word score and the names of drafts.
#include <gtest/gtest.h>

#include "pricing/package_tags.h"

namespace vm {
namespace {

// One row of the piece table. The tag list is compared whole, so an extra tag fails a row just as
// a missing one does.
struct PieceCase {
  const char* name;
  Tags tags;
};

TEST(PieceMatchTags, NamesOfTheSampleKitsAndOddSpellings) {
  // The side counts for BACK GLASS: a left or right word gives the slider, while CENTER or CENTRE
  // gives plain back_glass even with LH behind it. A name that fits no family gets one tag made
  // from itself, in lower case with blanks as underscores and & as "and", so "2ND ROW & 3RD ROW"
  // becomes piece_2nd_row_and_3rd_row. Empty and blank names give no tag at all, not an empty
  // piece_ tag.
  const PieceCase cases[] = {
      // The sample kits' pieces.
      {"LEFT FRONT ROLLUP", {"front_doors"}},
      {"RIGHT FRONT ROLLUP", {"front_doors"}},
      {"LEFT FRONT VENT", {"front_vents"}},
      {"LEFT REAR DOOR", {"rear_doors"}},
      {"LEFT REAR DOOR (31.5,21.25)", {"rear_doors"}},
      {"LEFT REAR QUARTER", {"rear_quarters"}},
      {"BACK GLASS", {"back_glass"}},
      {"WINDSHIELD", {"windshield"}},
      {"WINDSHIELD BANNER", {"sunstrip"}},
      {"SUNROOF", {"pano", "back_glass_front"}},
      {"LEFT BACK GLASS", {"back_glass_slider"}},
      {"CENTER BACK GLASS", {"back_glass"}},
      {"RIGHT BACK GLASS", {"back_glass_slider"}},
      // The rest of the worked examples.
      {"RR DOOR", {"rear_doors"}},
      {"BACK GLASS DEFROSTER", {"defroster", "back_glass"}},
      {"ROOF PANO", {"pano", "back_glass_front"}},
      {"LEFT SIDE WINDOW", {"piece_left_side_window"}},
      {"BACK GLASS FRONT", {"back_glass_front", "pano", "back_glass"}},
      // Case, blanks and sides written other ways.
      {"left front rollup", {"front_doors"}},
      {"  Left   Front  Rollup  ", {"front_doors"}},
      {"LH BACK GLASS", {"back_glass_slider"}},
      {"R.H. BACK GLASS", {"back_glass_slider"}},
      {"L.H BACK GLASS", {"back_glass_slider"}},
      {"BACK_GLASS-LEFT", {"piece_back_glass_left"}},  // no blank: BACK GLASS is not named
      {"LEFTOVER BACK GLASS", {"back_glass"}},         // LEFT only as a word
      {"CENTRE BACK GLASS LH", {"back_glass"}},
      {"LF DOOR", {"front_doors"}},
      {"FRONT DOOR 2", {"front_doors"}},
      {"REAR SIDE GLASS", {"piece_rear_side_glass"}},
      {"REAR WINDOW", {"back_glass"}},
      {"WS STRIP", {"sunstrip"}},
      {"BANNER", {"sunstrip"}},
      {"LEFT REAR VENT", {"rear_vents"}},
      {"OPERA GLASS", {"vent"}},
      {"HOOD", {"piece_hood"}},
      {"2ND ROW & 3RD ROW", {"piece_2nd_row_and_3rd_row"}},
      {"", {}},
      {"   ", {}},
  };
  // The quotes around the name keep a failure in the empty row distinct from one in the row of
  // blanks.
  for (const auto& c : cases) EXPECT_EQ(piece_match_tags(c.name), c.tags) << "\"" << c.name << "\"";
}

TEST(PieceMatchTags, SlugOfAnUnknownPieceIsCutTo48Characters) {
  // The full slug would be 60 + 1 + 5 = 66 characters, so the cut at 48 falls inside the run of x
  // and PANEL is lost. The prefix is not counted, which makes the whole tag 54 characters long.
  Tags t = piece_match_tags(std::string(60, 'X') + " PANEL");
  // A fatal check, because the next line reads the first element and an empty list has none.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], "piece_" + std::string(48, 'x'));
}

struct WordsCase {
  const char* name;
  const char* description;
  Tags tags;
  int min;
};

TEST(InferPackageTags, WordsOfPackages) {
  // Name and description are read together: "Wing window" gets its front from the description. The
  // first two rows want the same three tags in different orders, one with a description and one
  // without.
  const WordsCase cases[] = {
      {"Full Rear Package",
       "Rear doors + rear quarters + back glass",
       {"back_glass", "rear_quarters", "rear_doors"},
       3},
      {"Full Rear Package", "", {"rear_doors", "rear_quarters", "back_glass"}, 3},
      {"Two Front Windows", "", {"front_doors"}, 2},
      {"Windshield Strip", "", {"sunstrip"}, 1},
      {"Back Glass Sliders", "", {"back_glass_slider"}, 1},
      {"Front Side Doors", "Two front side windows", {"front_doors"}, 2},
      {"Rear Quarters", "Left + right rear quarter glass", {"rear_quarters"}, 2},
      {"Sunroof", "", {"pano", "back_glass_front"}, 1},
      {"Defroster", "", {"defroster", "back_glass"}, 1},
      {"Rear vent glass", "", {"rear_vents"}, 1},
      {"Wing window", "front", {"front_vents"}, 1},
      {"Ceramic upgrade", "", {}, 1},
      {"   ", "  ", {}, 1},
  };
  for (const auto& c : cases) {
    Tags tags = infer_package_tags(c.name, c.description);
    EXPECT_EQ(tags, c.tags) << c.name << " / " << c.description;
    // The minimum is taken from the tags just inferred, not from the text. Three rear tags need 3
    // pieces, and front_doors or rear_quarters alone needs 2. The pairs for a sunroof or a
    // defroster still need 1, so the minimum is not simply the number of tags. No tags at all also
    // gives 1.
    EXPECT_EQ(match_min_for_tags(tags), c.min) << c.name;
  }
}

TEST(WordScore, AgreesWithTheWorkedExamples) {
  EXPECT_EQ(fuzzy_piece_package_score("LEFT FRONT ROLLUP", Json{{"name", "Front Side Doors"}}), 48);
  // Quarter and Quarters are different words, yet the pair scores 85, far above the 48 of two
  // names that share just the word front.
  EXPECT_EQ(fuzzy_piece_package_score("Rear Quarter", Json{{"name", "Rear Quarters"}}), 85);
  EXPECT_EQ(fuzzy_piece_package_score("Hood", Json{{"name", "HOOD"}}), 100);
  EXPECT_EQ(fuzzy_piece_package_score("HOOD", Json{{"name", "Front Side Doors"}}), 0);
  // An empty piece name scores 0 against a package that does have a name.
  EXPECT_EQ(fuzzy_piece_package_score("", Json{{"name", "Hood"}}), 0);
  // No shared name word: the description's words count, at 60 per share of the union.
  EXPECT_EQ(
      fuzzy_piece_package_score("HOOD", Json{{"name", "Bonnet"}, {"description", "hood film"}}),
      30);
}

TEST(DisplayNames, OfDraftPackages) {
  EXPECT_EQ(package_display_name_for_tags({"piece_left_side_window"}), "Left Side Window");
  // A letter that follows a digit is capitalised as well, hence the N.
  EXPECT_EQ(package_display_name_for_tags({"piece_2nd_row"}), "2Nd Row");
  EXPECT_EQ(package_display_name_for_tags({"defroster", "back_glass"}), "Back Glass");
  // Two tags that both show are joined with a slash, here not in the order they were passed in.
  // The pair with defroster above shows one name only.
  EXPECT_EQ(package_display_name_for_tags({"pano", "back_glass_front"}), "Back Glass Front / Pano");
  EXPECT_EQ(package_display_name_for_tags({"front_vents"}), "Front Vents");
  EXPECT_EQ(package_display_name_for_tags({}), "Kit Piece");
}

TEST(TokenBlob, LettersAndDigitsOnly) {
  // Hyphen, slash and underscore all part words, and the closing mark leaves no blank at the end.
  EXPECT_EQ(_norm_token_blob("Back-Glass & Pano/2nd_row!"), "back glass and pano 2nd row");
  // An empty text gives no words, rather than one empty word that two blank names would share.
  EXPECT_TRUE(_token_set("").empty());
}

}  // namespace
}  // namespace vm
