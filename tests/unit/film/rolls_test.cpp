/*
 * Tests how film rolls are loaded, numbered, charged with usage, built from a form payload and
 * deleted. Loading reads the JSON files in the output folder, fills rolls_state, sets the active
 * roll and writes the files back. The other tests put rolls or a catalog straight into the state
 * and skip the files. Where number types or key order matter, the result is compared as text.
 */
#include "film/rolls.h"

#include "app_shell/errors.h"
#include "film/film_catalog.h"
#include "film_fixture.h"
#include "kits/job_state.h"

namespace vm::testing {
namespace {

class Rolls : public FilmFixture {
 protected:
  // Replaces only the list; active_id and the files stay as they were.
  void rolls(std::initializer_list<const char*> ids) {
    Json list = Json::array();
    for (const char* id : ids) list.push_back(Json{{"id", id}, {"brand", "B"}, {"width_in", 40.0}});
    rolls_state(lock_).rolls = list;
  }
};

TEST_F(Rolls, OldInventoryBecomesTheSeedRoll) {
  // There is no rolls.json here, so the list has to be built from this older single-roll file. It
  // lacks the price, brand and length, which the seed fills in.
  write_data(paths().output / "inventory.json",
             "{\"roll_id\": \"ROLL-001\", \"remaining_ft\": 37.5, \"width_in\": 60}");
  load_rolls(lock_);
  Json roll = rolls_state(lock_).rolls[0];
  EXPECT_EQ(roll["id"], "ROLL-001");
  // Compared as text because the file holds 60, and a comparison by value would not tell it from
  // 60.0.
  EXPECT_EQ(dump_reply(roll["width_in"]), "60.0");
  EXPECT_EQ(roll["remaining_ft"], 37.5);
  EXPECT_EQ(roll["size_label"], "60\" x 100 ft");  // the label of its real width
  EXPECT_FALSE(roll.contains("size_id"));
  // Loading also copies the active roll's width into the current job.
  EXPECT_EQ(current_job(lock_).roll_width_in, 60.0);
  // Loading writes both files: the list is saved in its new form, and inventory.json is rewritten
  // to mirror the active roll with its film name and price.
  Json file = read_data("rolls.json");
  EXPECT_EQ(file["active_id"], "ROLL-001");
  EXPECT_EQ(file["rolls"][0], roll);
  EXPECT_EQ(read_data("inventory.json"),
            (Json{{"roll_id", "ROLL-001"}, {"film", "Geoshield Apex Ultra 5%"}, {"width_in", 60.0},
                  {"remaining_ft", 37.5}, {"price_per_ft", 8.0}}));
}

TEST_F(Rolls, StoredFormsAndTheActiveRoll) {
  struct Case {
    const char* rolls_json;
    const char* active;
    size_t count;
  };
  // A stored active_id beats a roll's own active flag, and a bare list relies on the flag. An
  // active_id that names no roll falls back to the first one, and an entry that is not an object,
  // like 7, is dropped. An empty list or unreadable text yields the seed roll.
  std::vector<Case> cases = {
      {"{\"active_id\": \"ROLL-002\", \"rolls\": [{\"id\": \"ROLL-001\", \"active\": true},"
       " {\"id\": \"ROLL-002\", \"width_in\": 54}]}", "ROLL-002", 2},
      {"[{\"id\": \"ROLL-004\"}, {\"id\": \"ROLL-007\", \"active\": true}]", "ROLL-007", 2},
      {"{\"active_id\": \"ROLL-009\", \"rolls\": [{\"id\": \"ROLL-003\"}, 7]}", "ROLL-003", 1},
      {"{\"rolls\": []}", "ROLL-001", 1},
      {"not json", "ROLL-001", 1},
  };
  for (const auto& c : cases) {
    reset_state(lock_);
    write_data(paths().output / "rolls.json", c.rolls_json);
    load_rolls(lock_);
    ASSERT_EQ(rolls_state(lock_).rolls.size(), c.count) << c.rolls_json;
    EXPECT_EQ(rolls_state(lock_).active_id, c.active) << c.rolls_json;
    // The flags are rebuilt from active_id, so the stored true on ROLL-001 in the first case must
    // have become false.
    for (const auto& r : rolls_state(lock_).rolls) EXPECT_EQ(r["active"], r["id"] == c.active);
    EXPECT_EQ(rolls_state(lock_).inventory["roll_id"], c.active);
  }
  std::error_code ec;
  std::filesystem::remove(paths().output / "rolls.json", ec);
}

TEST_F(Rolls, NextIdFillsTheGap) {
  // The lowest free number is taken, not the highest plus one.
  rolls({"ROLL-001", "ROLL-003"});
  EXPECT_EQ(next_roll_id(lock_), "ROLL-002");
  rolls({});
  EXPECT_EQ(next_roll_id(lock_), "ROLL-001");
}

TEST_F(Rolls, UsageKeepsTheNewest80) {
  rolls({"ROLL-001"});
  // A reference, so that usage is recorded on the stored roll itself. The loop makes 81 records,
  // one over the limit: the newest goes first and EST-1 falls off the end, which leaves EST-2 at
  // index 79.
  Json& roll = rolls_state(lock_).rolls[0];
  for (int i = 1; i <= 81; ++i)
    record_roll_usage(roll, Json{{"id", "EST-" + std::to_string(i)}, {"used_ft", 1.5},
                                 {"remaining_ft", 100.0 - i}, {"customer", "C"},
                                 {"vehicle", "V"}, {"created", "T"}, {"film", "F"},
                                 {"extra", 1}});
  ASSERT_EQ(roll["usage"].size(), 80u);
  EXPECT_EQ(roll["usage"][0]["estimate_id"], "EST-81");
  EXPECT_EQ(roll["usage"][79]["estimate_id"], "EST-2");
  // A usage entry keeps a fixed set of keys: id becomes estimate_id and extra is dropped. The last
  // record has 100 - 81 = 19.0 ft remaining.
  EXPECT_EQ(dump_reply(roll["usage"][0]),
            "{\"estimate_id\": \"EST-81\", \"used_ft\": 1.5, \"remaining_ft\": 19.0, "
            "\"customer\": \"C\", \"vehicle\": \"V\", \"created\": \"T\", \"film\": \"F\"}");
  // A roll that is not an object is left alone, without an error.
  Json not_a_record = "x";
  record_roll_usage(not_a_record, Json{{"id", "E"}});
  EXPECT_EQ(not_a_record, "x");
}

TEST_F(Rolls, PayloadOfANewRoll) {
  // List prices are keyed by VLT and size id, as in "5/40x100". The second preset has text for
  // numbers and no label.
  film_catalog_state(lock_).merged = Json{
      {"sizes",
       Json::array(
           {Json{{"id", "40x100"}, {"width_in", 40.0}, {"length_ft", 100.0}, {"label", "Forty"}},
            Json{{"id", "24x50"}, {"width_in", "24"}, {"length_ft", "50"}}})},
      {"brands", Json::array({Json{
                     {"name", "Geoshield"},
                     {"lines", Json::array({Json{{"name", "Apex Ultra"},
                                                 {"list_prices", Json{{"5/40x100", 692}}}}})}}})}};
  // The brand must be trimmed and "5.0" reduced to 5 before the price key "5/40x100" can be found,
  // which gives the suggested 692.
  Json r = parse_roll_payload(lock_, Json{{"brand", " Geoshield"},
                                          {"line", "Apex Ultra"},
                                          {"vlt", "5.0"},
                                          {"size", "40x100"},
                                          {"purchase_cost", "650"},
                                          {"technology", " Carbon "},
                                          {"mil", "abc"}});
  // The text also fixes number types: the VLT is the integer 5 while the cost is 650.0. With no
  // remaining_ft given, the roll starts full at 100.0, and the unreadable mil becomes null.
  EXPECT_EQ(dump_reply(r),
            "{\"brand\": \"Geoshield\", \"line\": \"Apex Ultra\", \"vlt_pct\": 5, \"width_in\": "
            "40.0, \"length_ft\": 100.0, \"size_id\": \"40x100\", \"size_label\": \"Forty\", "
            "\"purchase_cost\": 650.0, \"remaining_ft\": 100.0, \"suggested_list_price\": 692, "
            "\"notes\": \"\", \"price_per_ft\": 8.0, \"core_weight_g\": null, \"full_weight_g\": "
            "null, \"mil\": null, \"kind\": \"\", \"technology\": \"carbon\", \"last_weigh_g\": "
            "null, \"last_weigh_at\": null}");

  // The custom choices, matched whatever their case, switch to custom_line and custom_vlt for the
  // real values.
  Json c = parse_roll_payload(lock_, Json{{"brand", "CUSTOM"},
                                          {"line", "Custom Series"},
                                          {"custom_line", " House "},
                                          {"vlt", "custom"},
                                          {"custom_vlt", 17.5},
                                          {"width_in", "36"},
                                          {"length_ft", 50},
                                          {"remaining_ft", "12.25"},
                                          {"kind", "Tint"}});
  EXPECT_EQ(c["brand"], "Custom");
  EXPECT_EQ(c["line"], "House");
  EXPECT_EQ(c["vlt_pct"], 17.5);
  EXPECT_EQ(c["size_id"], "custom");
  EXPECT_EQ(c["size_label"], "36\" x 50 ft");
  EXPECT_EQ(c["remaining_ft"], 12.25);
  // Without a technology, the lower-cased kind stands in for it.
  EXPECT_EQ(c["technology"], "tint");
  EXPECT_EQ(c["suggested_list_price"], nullptr);

  // A preset whose size a downloaded catalog spells as text still makes a roll of numbers.
  Json t = parse_roll_payload(lock_, Json{{"brand", "B"}, {"size", "24x50"}});
  EXPECT_EQ(dump_reply(Json::array({t["width_in"], t["length_ft"], t["remaining_ft"]})),
            "[24.0, 50.0, 50.0]");
  // This preset has no label, so one is made from its numbers.
  EXPECT_EQ(t["size_label"], "24\" x 50 ft");

  struct Bad {
    Json payload;
    const char* message;
  };
  // The first payload has a valid size, so only the brand can be at fault. Missing, infinite and
  // negative dimensions, and an unknown preset id, share one message.
  std::vector<Bad> bad = {
      {Json{{"width_in", 40}, {"length_ft", 100}}, "Brand is required."},
      {Json{{"brand", "B"}, {"width_in", 40}}, "Roll size needs width (in) and length (ft)."},
      {Json{{"brand", "B"}, {"width_in", "inf"}, {"length_ft", 100}},
       "Roll size needs width (in) and length (ft)."},
      {Json{{"brand", "B"}, {"width_in", -40}, {"length_ft", 100}},
       "Roll size needs width (in) and length (ft)."},
      {Json{{"brand", "B"}, {"size", "nope"}}, "Roll size needs width (in) and length (ft)."},
  };
  for (const auto& b : bad) {
    try {
      parse_roll_payload(lock_, b.payload);
      // Reached only if the payload was accepted; without it such a case would pass silently.
      ADD_FAILURE() << b.payload.dump();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), b.message) << b.payload.dump();
    }
  }
}

TEST_F(Rolls, DeleteRules) {
  rolls({"ROLL-001"});
  // The only roll cannot be deleted, and the count below shows that the refusal left the list
  // intact.
  EXPECT_THROW(delete_roll(lock_, "ROLL-001"), UserError);
  EXPECT_EQ(rolls_state(lock_).rolls.size(), 1u);
  EXPECT_THROW(delete_roll(lock_, "ROLL-404"), UserError);
}

}  // namespace
}  // namespace vm::testing
