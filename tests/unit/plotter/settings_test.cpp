// plotter.json: the four normalised keys, reading broken files, and the exact stored bytes.
#include "app_shell/state.h"
#include "core/fs.h"
#include "plotter/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vm::testing {
namespace {

// Checks how plotter settings are normalised, written and read back, using a temporary folder for
// each test. SetUp points the program's paths at that folder and resets the shared state under the
// state lock; tests that load or save take the lock again and pass it in. TearDown removes the
// folder.
class PlotterSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/vellumark-plotter-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Paths p;
    p.output = dir_;
    set_paths(p);
    StateLock lock = lock_state();
    reset_state(lock);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// 1016.9 is cut to 1016, not rounded; 0.5 is cut to 0 and so falls back to 1016, as do negative,
// unreadable and overflowing values. A small positive value such as 40 is kept.
TEST_F(PlotterSettingsTest, UnitsPerInchReadingsCutTowardZeroOrFallBack) {
  struct Case {
    Json given;
    long long want;
  } cases[] = {{"2032", 2032}, {1016.9, 1016}, {"1016.9", 1016}, {0.5, 1016}, {0, 1016},
               {-5, 1016},     {"", 1016},     {"abc", 1016},    {nullptr, 1016}, {"1e400", 1016},
               {40, 40},       {" 508 ", 508}};
  for (const auto& c : cases) EXPECT_EQ(_plotter_units(c.given), c.want) << c.given.dump();
}

TEST_F(PlotterSettingsTest, LanguageIsGpglOnlyForGpgl) {
  EXPECT_EQ(_plotter_language("GPGL "), "gpgl");
  EXPECT_EQ(_plotter_language(" gpgl"), "gpgl");
  EXPECT_EQ(_plotter_language("HPGL2"), "hpgl");
  EXPECT_EQ(_plotter_language(nullptr), "hpgl");
}

// The keys go in shuffled with an extra one, and the file must still have the fixed order, trimmed
// values and no final newline.
TEST_F(PlotterSettingsTest, SaveWritesExactlyTheFourKeysInOrder) {
  StateLock lock = lock_state();
  Json rec = save_plotter_settings(lock, Json{{"origin", " front-left "},
                                              {"extra", 1},
                                              {"units_per_inch", "2032"},
                                              {"queue", "  USB_Plotter "},
                                              {"language", "GPGL"}});
  std::string want =
      "{\n  \"queue\": \"USB_Plotter\",\n  \"language\": \"gpgl\",\n  \"units_per_inch\": 2032,\n"
      "  \"origin\": \"front-left\"\n}";
  EXPECT_EQ(read_file(dir_ / "plotter.json").value_or(""), want);
  EXPECT_EQ(plotter_settings(lock).to_json(), rec);
}

TEST_F(PlotterSettingsTest, BrokenOrForeignFilesLoadAsDefaultsAndStayUntilTheNextSave) {
  for (const char* text : {"{not json", "[1, 2]", "\"text\""}) {
    {
      // The inner block closes the stream, so the text is on disk before the load.
      std::ofstream out(dir_ / "plotter.json");
      out << text;
    }
    StateLock lock = lock_state();
    EXPECT_EQ(load_plotter_settings(lock), default_plotter()) << text;
    EXPECT_EQ(read_file(dir_ / "plotter.json").value_or(""), text);
  }
  {
    std::ofstream out(dir_ / "plotter.json");
    // In a readable object each key is repaired on its own: 42 becomes text, null becomes hpgl and
    // the absent origin becomes empty.
    out << R"({"queue": 42, "units_per_inch": 1016.5, "language": null})";
  }
  StateLock lock = lock_state();
  EXPECT_EQ(dump_reply(load_plotter_settings(lock)),
            R"({"queue": "42", "language": "hpgl", "units_per_inch": 1016, "origin": ""})");
}

}  // namespace
}  // namespace vm::testing
