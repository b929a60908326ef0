#include "kits/nest_fields.h"

#include "kits_fixture.h"

namespace vm::testing {
namespace {

class OverflowTest : public KitsFixture {};

Json placed(const char* name, double h, double y1, double y2) {
  return Json{{"name", name}, {"rotation", 0}, {"w", 10.0}, {"h", h},
              {"segments", Json::array({Json::array({Json::array({0.0, y1}), Json::array({10.0, y2})})})},
              {"sill", "factory-A"}};
}

TEST_F(OverflowTest, PiecesBeyondTheUsableWidthAreNamedOnce) {
  Json& s = STATE();
  s["roll_width"] = 40.0;
  s["placed"] = Json::array({placed("FITS", 38.0, 0.5, 38.5), placed("TALL", 45.0, 0.5, 45.5),
                             placed("", 10.0, -0.5, 9.5), placed("WIDE", 10.0, 30.0, 40.5),
                             placed("TALL", 45.0, 0.5, 45.5),
                             Json{{"name", "EMPTY"}, {"h", 99.0}, {"segments", Json::array()}}});
  EXPECT_EQ(_nest_overflow_pieces(), (Json{"TALL", "piece", "WIDE"}));
  s["roll_width"] = 60.0;
  EXPECT_EQ(_nest_overflow_pieces(), (Json{"piece"}));
  s["roll_width"] = 0;  // counts as 40
  EXPECT_EQ(_nest_overflow_pieces(), (Json{"TALL", "piece", "WIDE"}));
}

TEST_F(OverflowTest, ExtensionsPlaceTheirKeysInTheFieldOrder) {
  add_nest_fields_extension([](Json& f) {
    f["extra"] = 1;
    f["job_cost"] = Json{{"total", 0.0}};
    f["rolls"] = Json::array();
  });
  Json f = nest_fields();
  std::vector<std::string> keys;
  for (auto it = f.begin(); it != f.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"used", "placed", "roll_width", "job_cost", "rolls",
                                            "selected", "pieces", "pattern_status",
                                            "nest_overflow", "overflow_pieces", "extra"}));
}

}  // namespace
}  // namespace vm::testing
