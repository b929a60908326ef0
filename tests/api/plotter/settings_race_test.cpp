// Concurrent saves of the plotter settings: each acknowledged change stands.
#include "api_harness.h"

#include "plotter/print_system.h"

#include "../../unit/plotter/recorded_spooler.h"

#include <atomic>
#include <thread>

namespace vm::testing {
namespace {

class PlotterSaves : public ApiTest {
 protected:
  void SetUp() override {
    // No print system is asked: the payload after each save must stay cheap.
    set_print_system_override(std::make_shared<RecordedSpooler>(std::vector<RecordedQueue>{}));
    ApiTest::SetUp();
  }
  void TearDown() override {
    ApiTest::TearDown();
    set_print_system_override(nullptr);
  }
};

// "queue-12" -> 12; 0 for the empty default.
int number_of(const Json& v) {
  std::string s = v.get<std::string>();
  auto dash = s.rfind('-');
  return dash == std::string::npos ? 0 : std::stoi(s.substr(dash + 1));
}

TEST_F(PlotterSaves, TwoClientsChangingDifferentKeysNeverUndoEachOther) {
  constexpr int N = 60;
  std::atomic<int> acked[2] = {0, 0};
  const char* keys[2] = {"queue", "origin"};
  auto run = [&](int me) {
    const int other = 1 - me;
    for (int i = 1; i <= N; ++i) {
      const int other_before = acked[other].load();
      HttpResult r = post("/api/plotter", Json{{keys[me], std::string(keys[me]) + "-" + std::to_string(i)}});
      ASSERT_EQ(r.status, 200) << r.body;
      acked[me] = i;
      // A save that read the record before the other client's acknowledged change and wrote
      // it back afterwards would show that change undone here.
      EXPECT_GE(number_of(r.json()["plotter"][keys[other]]), other_before) << keys[me] << " " << i;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  Json saved = get("/api/plotter").json()["plotter"];
  EXPECT_EQ(saved["queue"], "queue-60");
  EXPECT_EQ(saved["origin"], "origin-60");
  Json file = parse_json(read_text(data_ / "plotter.json")).value();
  EXPECT_EQ(file["queue"], "queue-60");
  EXPECT_EQ(file["origin"], "origin-60");
}

}  // namespace
}  // namespace vm::testing
