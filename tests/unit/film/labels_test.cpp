/*
 * Pins the texts that describe a film roll: its size, its full name, its VLT label, and the label
 * that joins typed film text with the roll's percentage. Most tests pass plain values and need no
 * stored state. The last one stores rolls through lock_ to check the overload that finds the
 * active roll itself.
 */
#include "film/film_labels.h"
#include "film/rolls.h"
#include "film_fixture.h"

namespace vm::testing {
namespace {

TEST(SizeLabel, WholeNumbersWithoutPoint) {
  EXPECT_EQ(size_label(40.0, 100.0), "40\" x 100 ft");
  EXPECT_EQ(size_label(36.5, 50.0), "36.5\" x 50 ft");
  EXPECT_EQ(size_label(60.0, 0.25), "60\" x 0.25 ft");
}

struct VltCase {
  Json roll;
  std::string film_name;
  std::string vlt_label;
};

TEST(FilmLabels, NameAndVltLabel) {
  auto roll = [](Json vlt) {
    return Json{{"brand", " Geoshield "}, {"line", "Apex Ultra"}, {"vlt_pct", vlt}};
  };
  // The name cuts a numeric VLT to a whole number, 5.5 to 5%, while the label keeps up to six
  // significant digits, 12.3456789 to 12.3457%. Text that stands for no value, such as N/A,
  // empties the label but stays in the name.
  std::vector<VltCase> cases = {
      {roll(5), "Geoshield Apex Ultra 5%", "5%"},
      {roll(5.5), "Geoshield Apex Ultra 5%", "5.5%"},
      {roll(35.0), "Geoshield Apex Ultra 35%", "35%"},
      {roll(-0.5), "Geoshield Apex Ultra 0%", "-0.5%"},
      {roll(nullptr), "Geoshield Apex Ultra", ""},
      {roll(""), "Geoshield Apex Ultra", ""},
      {roll("Dark"), "Geoshield Apex Ultra Dark%", "Dark%"},
      {roll("20%"), "Geoshield Apex Ultra 20%%", "20%"},
      {roll("N/A"), "Geoshield Apex Ultra N/A%", ""},
      {roll("nan"), "Geoshield Apex Ultra nan%", ""},
      {roll(12.3456789), "Geoshield Apex Ultra 12%", "12.3457%"},
      {Json{{"brand", ""}, {"line", " "}}, "Window Tint", ""},
      {Json(), "Window Tint", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(film_name(c.roll), c.film_name) << c.roll.dump();
    EXPECT_EQ(roll_vlt_label(c.roll), c.vlt_label) << c.roll.dump();
  }
}

TEST(FilmLabels, LineFilmLabel) {
  Json roll{{"brand", "Geoshield"}, {"line", "Apex Ultra"}, {"vlt_pct", 35}};
  // Typed text replaces brand and line and gains the roll's percentage; empty text takes the full
  // film name.
  EXPECT_EQ(line_film_label(" Ceramic ", &roll), "Ceramic 35%");
  EXPECT_EQ(line_film_label("", &roll), "Geoshield Apex Ultra 35%");
  EXPECT_EQ(line_film_label("Ceramic 35% tint", &roll), "Ceramic 35% tint");
  // Any percentage at a word boundary counts; one glued to a word does not.
  EXPECT_EQ(line_film_label("Ceramic 20%", &roll), "Ceramic 20%");
  EXPECT_EQ(line_film_label("Ceramic 2.5%", &roll), "Ceramic 2.5%");
  EXPECT_EQ(line_film_label("Ceramic x20%", &roll), "Ceramic x20% 35%");
  Json none{{"brand", ""}};
  EXPECT_EQ(line_film_label("", &none), "Window Tint");
}

class ActiveRollLabel : public FilmFixture {};

TEST_F(ActiveRollLabel, UsesTheActiveRollWhenNoneGiven) {
  // The active roll is second and neither has an active flag, so only active_id can select it.
  rolls_state(lock_).rolls =
      Json::array({Json{{"id", "ROLL-001"}, {"brand", "A"}, {"vlt_pct", 5}},
                   Json{{"id", "ROLL-002"}, {"brand", "B"}, {"vlt_pct", 20}}});
  rolls_state(lock_).active_id = "ROLL-002";
  EXPECT_EQ(line_film_label(lock_, ""), "B 20%");
  rolls_state(lock_).rolls = Json::array();
  // With no roll to supply a percentage, the typed text stands alone.
  EXPECT_EQ(line_film_label(lock_, "Carbon"), "Carbon");
}

}  // namespace
}  // namespace vm::testing
