// A tight nest, moved by hand, cut to the cutter's device: the program sent is the adjusted
// nest's, the device gets exactly last-cut.plt, and hp2xx reads every command of it.
#include "cut_fixture.h"
#include "cutter_core/hpgl.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// The shop of CupsCutShop with the sample kits instead of its own small kit.
class TightCutToCutter : public CupsCutShop {
 protected:
  std::vector<std::string> resources() const override {
    return {"static", "catalog.json", "kits", "pattern_calibrations.json"};
  }
  void prepare() override {
    CupsCutShop::prepare();
    fs::remove(data_ / "catalog.json");
  }
};

TEST_F(TightCutToCutter, TheAdjustedTightNestIsWhatReachesTheDevice) {
  Json kits = get("/api/kits").json()["kits"];
  Json selected;
  for (const auto& k : kits)
    if (k["id"] == "sample-sedan-2020") selected = k["pieces"];
  HttpResult r =
      post("/api/kit",
           {{"kit_id", "sample-sedan-2020"}, {"selected", selected}, {"nest_mode", "tight"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json nest = r.json();
  ASSERT_EQ(nest["nest_mode"], "tight");
  ASSERT_LT(nest["used"].get<double>(), nest["standard_used"].get<double>());
  // The last piece moved 3 in further along the roll.
  const std::size_t last = nest["placed"].size() - 1;
  double x1 = 1e300;
  for (const auto& line : nest["placed"][last]["segments"])
    for (const auto& pt : line) x1 = std::min(x1, pt[0].get<double>());
  r = post("/api/nest/adjust", {{"index", last}, {"x", x1 + 3.0}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json moved = r.json();
  ASSERT_NE(moved["placed"], nest["placed"]);

  r = post("/api/cut", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  Json cut = r.json();
  EXPECT_EQ(cut["ok"], true) << cut["error"];
  const std::string program = program_of(moved["placed"]);
  EXPECT_EQ(read_text(data_ / "last-cut.plt"), program);
  EXPECT_EQ(cut["bytes"], program.size());
  EXPECT_EQ(device_bytes(program.size()), program);
  EXPECT_EQ(cut["estimate"]["used_ft"], round_half_even(moved["used"].get<double>() / 12.0, 3));

  if (run_output({"sh", "-c", "command -v hp2xx"}).empty()) GTEST_SKIP() << "hp2xx not installed";
  const fs::path out = tmp_ / "tight.hpgl";
  ProcessResult read = run_process(
      {"hp2xx", "-t", "-m", "hpgl", "-f", out.string(), (data_ / "last-cut.plt").string()});
  EXPECT_TRUE(read.ok()) << read.err;
  EXPECT_NE((read.out + read.err).find("command(s) ignored: 0"), std::string::npos)
      << read.out << read.err;
}

}  // namespace
}  // namespace vm::testing
