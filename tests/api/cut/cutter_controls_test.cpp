// The cutter controls of Admin → Plotter: stored beside the queue choice, refused outside their
// ranges, written into the cut program, and previewed as the knife's path.
#include "cut_fixture.h"

#include "cutter_core/cut_program.h"

namespace vm::testing {
namespace {

// The program file is written even when no queue answers, so these tests can read it without a
// cutter.
class CutterControls : public NoQueueCutShop {};

TEST_F(CutterControls, StoredOnlyWhenSetAndRefusedOutsideTheirRanges) {
  // The speed is sent as text and comes back as the number 20.
  HttpResult r = post("/api/plotter", Json{{"velocity_cm_s", "20"}, {"force_g", 150},
                                           {"overcut_in", 0.05}, {"weed_box", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Compared as text to fix the key order too. Blade offset was not sent, so it must be absent
  // rather than 0.
  EXPECT_EQ(dump_reply(r.json()["plotter"]),
            R"({"queue": "", "language": "hpgl", "units_per_inch": 1016, "origin": "", )"
            R"("overcut_in": 0.05, "velocity_cm_s": 20, "force_g": 150, "weed_box": true})");
  const std::string stored = read_text(data_ / "plotter.json");
  // The last case pairs a bad force with a new queue name, showing that one bad field keeps the
  // others from being stored.
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {Json{{"blade_offset_in", 0.2}}, "Blade offset must be from 0 to 0.05 in."},
      {Json{{"overcut_in", -0.01}}, "Overcut must be from 0 to 0.1 in."},
      {Json{{"velocity_cm_s", 20.5}},
       "Cutting speed must be 0 (the cutter's own) or a whole number from 1 to 100 cm/s."},
      {Json{{"force_g", 5000}, {"queue", "Other"}},
       "Knife force must be 0 (the cutter's own) or a whole number from 1 to 1000 g."},
  };
  for (const auto& c : cases) {
    HttpResult bad = post("/api/plotter", c.body);
    EXPECT_EQ(bad.status, 400) << c.body.dump();
    EXPECT_EQ(bad.json()["error"], c.error);
    // Compares the whole file, so a partly applied request fails even where the reply looks right.
    EXPECT_EQ(read_text(data_ / "plotter.json"), stored) << c.body.dump();
  }
  // Turning a control off takes it out of the record again.
  Json off = post("/api/plotter", Json{{"velocity_cm_s", 0}, {"force_g", 0}, {"overcut_in", 0},
                                       {"weed_box", false}})
                 .json();
  // Zero and false drop the keys, leaving the same record as a shop that never set them.
  EXPECT_EQ(dump_reply(off["plotter"]),
            R"({"queue": "", "language": "hpgl", "units_per_inch": 1016, "origin": ""})");
}

TEST_F(CutterControls, TheCutProgramCarriesThemAndThePreviewShowsTheTravel) {
  Json nest = load_kit(Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  post("/api/cut", Json::object());
  // Read before the second cut, which overwrites the file.
  const std::string plain = read_text(data_ / "last-cut.plt");
  ASSERT_EQ(post("/api/plotter", Json{{"velocity_cm_s", 20}, {"force_g", 150}}).status, 200);
  post("/api/cut", Json::object());
  const std::string set = read_text(data_ / "last-cut.plt");
  // A result of 0 from rfind at position 0 means the program starts with this text.
  EXPECT_EQ(set.rfind("IN;SP1;PU;VS20;FS150;", 0), 0u) << set.substr(0, 40);
  // Speed and force change only the start of the program.
  EXPECT_EQ(set.substr(std::string("IN;SP1;PU;VS20;FS150;").size()),
            plain.substr(std::string("IN;SP1;PU;").size()));

  Json path = get("/api/cut/path").json();
  EXPECT_EQ(path["ok"], true);
  ASSERT_FALSE(path["moves"].empty());
  bool travel = false, cut = false;
  // Order and number of moves are left open; the path just has to hold at least one of each kind.
  for (const auto& m : path["moves"]) {
    travel |= m["kind"] == "travel";
    cut |= m["kind"] == "cut";
  }
  EXPECT_TRUE(travel && cut);
  EXPECT_GT(path["cut_length_in"].get<double>(), 0.0);
}

}  // namespace
}  // namespace vm::testing
