// A shop with one kit, one roll and (optionally) a cutter queue of its own on the private CUPS
// scheduler of scripts/peers/cups.
#pragma once

#include "api_harness.h"
#include "svg_fixtures.h"

#include "core/numbers.h"
#include "core/process.h"
#include "cutter_core/hpgl.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vm::testing {

// The encoder's program for the placed pieces of a nest reply.
inline std::string program_of(const Json& placed) {
  cutter::Polylines segs;
  for (const auto& p : placed)
    for (const auto& line : p["segments"]) {
      cutter::Polyline pl;
      for (const auto& pt : line) pl.push_back({pt[0].get<double>(), pt[1].get<double>()});
      segs.push_back(pl);
    }
  return cutter::hpgl_from_segments(segs);
}

inline std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// An SVG rectangle; with `inches` its size says "in", else it carries no physical unit.
inline std::string rect_svg(double w, double h, bool inches) {
  return sized_rect_svg(w, h, inches ? "in" : "");
}

class CutShop : public ApiTest {
 protected:
  // Feet left on the shop's one roll.
  virtual double roll_feet() const { return 100.0; }
  // The queue the shop has chosen ("" for none).
  virtual std::string queue() const { return ""; }

  void prepare() override {
    write_text(data_ / "kits/t/LFR.svg", rect_svg(30, 20, false));
    write_text(data_ / "kits/t/RFR.svg", rect_svg(30, 20, false));
    write_text(data_ / "kits/t/DOOR.svg", rect_svg(20, 10, false));
    write_text(data_ / "kits/t/BACK.svg", rect_svg(41, 10, true));
    auto piece = [](const char* name, const char* svg) { return Json{{"name", name}, {"svg", svg}}; };
    Json catalog = {{"version", "1"},
                    {"kits",
                     {{{"id", "t"}, {"label", "2021 Ford F-150"}, {"year", "2021"}, {"make", "Ford"},
                       {"model", "F-150"},
                       {"pieces",
                        {piece("LEFT FRONT ROLLUP", "kits/t/LFR.svg"),
                         piece("RIGHT FRONT ROLLUP", "kits/t/RFR.svg"),
                         piece("REAR DOOR", "kits/t/DOOR.svg"),
                         piece("BACK GLASS", "kits/t/BACK.svg")}}}}}};
    write_text(data_ / "catalog.json", dump_store(catalog));
    Json roll = {{"id", "ROLL-001"}, {"active", true}, {"brand", "Geoshield"},
                 {"line", "Apex Ultra"}, {"vlt_pct", 5}, {"width_in", 40.0},
                 {"length_ft", 100.0}, {"purchase_cost", 692.0}, {"remaining_ft", roll_feet()},
                 {"price_per_ft", 8.0}};
    write_text(data_ / "rolls.json",
               dump_store(Json{{"active_id", "ROLL-001"}, {"rolls", Json::array({roll})}}));
    write_text(data_ / "plotter.json",
               dump_store(Json{{"queue", queue()}, {"language", "hpgl"},
                               {"units_per_inch", 1016}, {"origin", ""}}));
  }

  Json load_kit(const Json& selected) {
    HttpResult r = post("/api/kit", Json{{"kit_id", "t"}, {"selected", selected}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  Json roll() { return get("/api/rolls").json()["active_roll"]; }
  Json index_file() {
    return parse_json(read_text(data_ / "estimates" / "index.json")).value_or(Json());
  }
  size_t record_files() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data_ / "estimates"))
      if (e.path().extension() == ".json" && e.path().filename() != "index.json") ++n;
    return n;
  }
};

// The shop's cutter: a queue of this test's own on the private scheduler, writing to a file.
class CupsCutShop : public CutShop {
 protected:
  std::string queue() const override { return queue_; }
  void SetUp() override {
    if (env_or("CUPS_SERVER").empty()) GTEST_SKIP() << "CUPS_SERVER is not set (scripts/peers/cups)";
    queue_ = "VM_Cut_" + std::to_string(::getpid());
    device_ = env_or("VM_CUPS_DEVICES") + "/" + queue_ + ".out";
    ProcessResult r = run_process({"lpadmin", "-p", queue_, "-E", "-v", "file://" + device_, "-P",
                                   env_or("VM_CUPS_PPD")});
    ASSERT_TRUE(r.ok()) << r.err;
    CutShop::SetUp();
  }
  void TearDown() override {
    CutShop::TearDown();
    if (!queue_.empty()) run_process({"lpadmin", "-x", queue_});
    std::error_code ec;
    if (!device_.empty()) std::filesystem::remove(device_, ec);
  }
  // What the device has received once it holds `bytes` bytes (waits for the scheduler).
  std::string device_bytes(size_t bytes) {
    std::string got;
    for (int i = 0; i < 600; ++i) {
      got = read_text(device_);
      if (got.size() >= bytes) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }
  std::string queue_, device_;
};

// No print system answers: every send fails with the no-queue message.
class NoQueueCutShop : public CutShop {
 protected:
  void SetUp() override {
    saved_ = env_or("CUPS_SERVER");
    setenv("CUPS_SERVER", "127.0.0.1:9", 1);
    CutShop::SetUp();
  }
  void TearDown() override {
    CutShop::TearDown();
    if (saved_.empty())
      unsetenv("CUPS_SERVER");
    else
      setenv("CUPS_SERVER", saved_.c_str(), 1);
  }
  std::string saved_;
};

}  // namespace vm::testing
