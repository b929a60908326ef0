// The status monitor: readings shared for a second, one reading for concurrent callers, fresh
// readings after a send, a settings change, a clear or a diagnosis. Time moves by hand.
#include "app_shell/router.h"
#include "plotter/diagnosis.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/register.h"
#include "plotter/status.h"
#include "recorded_spooler.h"
#include "shop_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace vm::testing {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock that stands still until a test moves it.
struct HandClock {
  // Shared, so a clock function handed to a monitor keeps the counter alive after this struct is
  // gone, and atomic, so other threads may read the time while a test moves it.
  std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(0);
  // The function copies the pointer, not the time, so a later advance() also shows in clocks
  // already given away.
  StatusMonitor::Clock fn() const {
    auto t = ms;
    return [t] { return TimePoint(std::chrono::milliseconds(t->load())); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
  TimePoint now() const { return TimePoint(std::chrono::milliseconds(ms->load())); }
};

// A gather that counts its runs and numbers its readings.
struct CountingGather {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  StatusMonitor::Gather fn() const {
    auto r = runs;
    return [r](const StatusKey& key) {
      // The increment and the number come from one atomic step, so two runs cannot share a number;
      // the first reading is 1.
      int n = ++*r;
      return PlotterStatus{Json{{"reading", n}, {"queue", key.queue}}, Json::array()};
    };
  }
};

// Polls in real time, not on the hand clock, for up to 2000 waits of 5 ms, about 10 seconds. The
// condition is asked once more at the end, so a timeout returns false and a late success still
// counts.
template <typename F>
bool eventually(F&& ok) {
  for (int i = 0; i < 2000 && !ok(); ++i) std::this_thread::sleep_for(5ms);
  return ok();
}

// Time adds up over the steps: the first reading is shared at 999 ms and replaced at 1000 ms, so
// an age of exactly one second is already too old. The second reading is then 500 ms old when the
// invalidation drops it. The last two steps move no time, so only the changed key can cause their
// new readings.
TEST(StatusMonitorTest, AReadingIsSharedForLessThanASecondAndNeverAfterAnInvalidation) {
  HandClock clock;
  CountingGather gather;
  StatusMonitor m(gather.fn(), clock.fn());
  // With the background keeper off, only the calls in this test run the gather, and the counts are
  // exact.
  m.set_keeper_enabled(false);
  StatusKey cutter{"Cutter", "Linux", nullptr};

  struct Step {
    const char* label;
    std::chrono::milliseconds advance;
    bool invalidate;
    StatusKey key;
    int reading;  // the reading the caller gets
  } steps[] = {
      {"first caller runs the tools", 0ms, false, cutter, 1},
      {"shared within the second", 999ms, false, cutter, 1},
      {"a second old: read again", 1ms, false, cutter, 2},
      {"shared again", 500ms, false, cutter, 2},
      {"after a send, a settings change or a diagnosis", 0ms, true, cutter, 3},
      {"another saved queue never gets this queue's reading", 0ms, false, {"Other", "Linux"}, 4},
      {"nor another platform", 0ms, false, {"Other", "Mac"}, 5},
  };
  for (const auto& s : steps) {
    clock.advance(s.advance);
    if (s.invalidate) {
      // Shows that the reading would still have been shared, so the new one comes from the
      // invalidation and not from age.
      EXPECT_TRUE(m.shareable(s.key, clock.now())) << s.label;
      m.invalidate();
      EXPECT_FALSE(m.shareable(s.key, clock.now())) << s.label;
    }
    EXPECT_EQ(m.latest(s.key).status["reading"], s.reading) << s.label;
  }
  // Seven steps and five runs: the two shared steps ran nothing.
  EXPECT_EQ(*gather.runs, 5);
  EXPECT_EQ(m.readings(), 5);
}

// Passes chosen times to keeper_due() instead of running the keeper, so the limits are met exactly
// and no thread is involved. The call to latest() is what counts as someone asking.
TEST(StatusMonitorTest, TheKeeperReadsAheadOnlyWhileSomeoneAsks) {
  HandClock clock;
  CountingGather gather;
  StatusMonitor m(gather.fn(), clock.fn());
  m.set_keeper_enabled(false);
  StatusKey key{"Cutter", "Linux", nullptr};
  EXPECT_FALSE(m.keeper_due(clock.now()));  // nobody asked yet
  m.latest(key);
  EXPECT_FALSE(m.keeper_due(clock.now() + StatusMonitor::REFRESH_AFTER - 1ms));
  // ready before the reading expires, so a polling screen never waits for a tool
  EXPECT_TRUE(m.keeper_due(clock.now() + StatusMonitor::REFRESH_AFTER));
  EXPECT_LT(StatusMonitor::REFRESH_AFTER, StatusMonitor::MAX_AGE);
  m.invalidate();
  // Without a valid reading the keeper is due at once, as long as the last request is recent
  // enough.
  EXPECT_TRUE(m.keeper_due(clock.now()));
  // Once the demand window has passed, even a dropped reading is no reason to run the tools.
  EXPECT_FALSE(m.keeper_due(clock.now() + StatusMonitor::DEMAND_WINDOW));
}

// The gather blocks on a gate, which keeps the first reading in flight while four more callers
// arrive. They must get that same reading and start none of their own.
TEST(StatusMonitorTest, ConcurrentCallersWaitForTheOneReadingInFlight) {
  std::mutex gate_m;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<int> runs{0};
  StatusMonitor m([&](const StatusKey&) {
    ++runs;
    std::unique_lock<std::mutex> g(gate_m);
    gate_cv.wait(g, [&] { return open; });
    return PlotterStatus{Json{{"reading", runs.load()}}, Json::array()};
  });
  m.set_keeper_enabled(false);
  StatusKey key{"Cutter", "Linux", nullptr};
  std::vector<Json> got(5);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { got[0] = m.latest(key).status; });
  // Makes sure the first caller is inside the gather before the others start.
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  // Takes i by value, because the loop moves on while the thread runs. Each thread writes its own
  // element of a vector that keeps its size, so the results need no lock.
  for (int i = 1; i < 5; ++i) callers.emplace_back([&, i] { got[i] = m.latest(key).status; });
  // The gate stays shut until all four are waiting; opened earlier, it could let a late caller be
  // served from a finished reading, which is not what is tested here.
  ASSERT_TRUE(eventually([&] { return m.waiting() == 4; }));
  {
    // The flag changes under the gate's mutex, so the gather cannot miss the notification between
    // testing the flag and going to sleep.
    std::lock_guard<std::mutex> g(gate_m);
    open = true;
  }
  gate_cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const auto& j : got) EXPECT_EQ(j, Json({{"reading", 1}}));
}

// The gather itself moves the clock by 7 seconds, so the reading may count as too old the moment
// it is ready. Its caller must take it anyway; one that insisted on a fresher reading would run
// such slow tools again and again.
TEST(StatusMonitorTest, AReadingSlowerThanASecondStillAnswersItsCaller) {
  HandClock clock;
  int runs = 0;
  // tools that ran into their time limits
  StatusMonitor m(
      [&](const StatusKey&) {
        ++runs;
        clock.advance(7s);
        return PlotterStatus{Json{{"reading", runs}}, Json::array()};
      },
      clock.fn());
  m.set_keeper_enabled(false);
  EXPECT_EQ(m.latest({"Cutter", "Linux"}).status["reading"], 1);
  EXPECT_EQ(runs, 1);
}

// The error reaches the caller that waited for it but is not kept, and the failed run must not
// count as still in flight, or the second call would not get reading 2.
TEST(StatusMonitorTest, AFailedReadingFailsItsCallerAndTheNextCallerReadsAgain) {
  int runs = 0;
  StatusMonitor m([&](const StatusKey&) -> PlotterStatus {
    if (++runs == 1) throw std::runtime_error("spooler gone");
    return PlotterStatus{Json{{"reading", runs}}, Json::array()};
  });
  m.set_keeper_enabled(false);
  EXPECT_THROW(m.latest({"Cutter", "Windows"}), std::runtime_error);
  EXPECT_EQ(m.latest({"Cutter", "Windows"}).status["reading"], 2);
}

// The real reading on a recorded Windows spooler: one listing per reading, and a queue taken off
// line shows once the shared reading is a second old.
class RecordedMonitorTest : public ShopFolderTest {
 protected:
  RecordedMonitorTest() : ShopFolderTest(/*hold_lock=*/false) {}
  void SetUp() override {
    ShopFolderTest::SetUp();
    set_platform_override("Windows");
    spooler_ = std::make_shared<RecordedSpooler>(std::vector<RecordedQueue>{
        {"USB Plotter", "USB001", 0, 0}, {"Office Laser", "IP_192.168.1.20", 0, 0}});
    set_print_system_override(spooler_);
    // The keeper stops before the clock is swapped, so it takes no readings of its own during the
    // test.
    plotter_monitor().set_keeper_enabled(false);
    plotter_monitor().set_clock(clock_.fn());
    // The monitor is shared between tests, so a reading left by an earlier one must go; the first
    // payload of a test then lists the queues itself.
    refresh_plotter_status();
  }
  // Puts the shared monitor back on the real clock with its keeper running, and removes the
  // overrides before the folder of the base class goes.
  void TearDown() override {
    plotter_monitor().set_clock(&std::chrono::steady_clock::now);
    plotter_monitor().set_keeper_enabled(true);
    set_print_system_override(nullptr);
    set_platform_override("");
    ShopFolderTest::TearDown();
  }
  HandClock clock_;
  std::shared_ptr<RecordedSpooler> spooler_;
};

TEST_F(RecordedMonitorTest, AQueueTakenOffLineShowsOnceTheReadingIsASecondOld) {
  // A monitor of its own around the real gather, apart from the shared one that plotter_payload()
  // uses.
  StatusMonitor m(gather_plotter_status, clock_.fn());
  m.set_keeper_enabled(false);
  StatusKey key = plotter_status_key("USB Plotter");
  EXPECT_EQ(m.latest(key).status["detail"], "USB Plotter on USB001 (online)");
  spooler_->set_bits("USB Plotter", 0, _PRINTER_ATTRIBUTE_WORK_OFFLINE);
  // At 600 ms the old reading is still handed out although the spooler's record has changed; the
  // next 400 ms make it exactly one second old, and the tools run again.
  clock_.advance(600ms);
  EXPECT_EQ(m.latest(key).status["state"], "connected");  // the shared reading
  clock_.advance(400ms);
  PlotterStatus s = m.latest(key);
  EXPECT_EQ(s.status["state"], "disconnected");
  EXPECT_EQ(s.status["detail"], "USB Plotter on USB001 (work-offline)");
  EXPECT_EQ(s.queues.size(), 2u);
}

TEST_F(RecordedMonitorTest, PayloadsShareOneReadingOfThePrintSystem) {
  Json first = plotter_payload();
  int listings = spooler_->listings;
  EXPECT_EQ(listings, 1);  // status and queue rows from one listing
  // The clock stands still, so the five further payloads come from the first reading and the
  // listing count does not move.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plotter_payload(), first);
  EXPECT_EQ(spooler_->listings, listings);
  EXPECT_EQ(first["plotter_detail"], "USB Plotter on USB001 (online)");
  EXPECT_EQ(first["queues"].size(), 2u);
}

// Each action is checked on its own: a payload before it must be shared, and the action with the
// payload after it must cost exactly one new reading.
TEST_F(RecordedMonitorTest, SendSettingsClearAndDiagnosisReadTheStatusAfresh) {
  struct Action {
    const char* label;
    std::function<void()> run;
  } actions[] = {
      {"send", [] { send_to_plotter("IN;", "Vellumark"); }},
      {"settings change",
       [] {
         // through the route, which saves and then answers with the payload
         register_plotter_routes();
         const Handler* post = router().find("POST", "/api/plotter");
         // Throws rather than asserts, since an assertion would leave only this lambda and the
         // test would go on.
         if (!post) throw std::runtime_error("POST /api/plotter is not registered");
         Request req;
         req.method = "POST";
         req.path = "/api/plotter";
         req.payload = Json{{"language", "gpgl"}};
         if ((*post)(req).status != 200) throw std::runtime_error("the save failed");
       }},
      {"queue clear", [] { clear_selected_plotter_queue(std::nullopt, "manual"); }},
      {"diagnosis", [] { plotter_diagnose(""); }},
  };
  plotter_payload();
  for (const auto& a : actions) {
    long long before = plotter_monitor().readings();
    plotter_payload();
    EXPECT_EQ(plotter_monitor().readings(), before) << a.label << ": shared before";
    a.run();
    Json p = plotter_payload();
    // The one new reading may fall inside the action: the settings route answers with a payload,
    // and the payload asked for here then shares it.
    EXPECT_EQ(plotter_monitor().readings(), before + 1) << a.label;
    EXPECT_EQ(p["printer"], "USB Plotter") << a.label;
  }
  // Only the first action hands a job to the spooler; the clear and the diagnosis send nothing.
  EXPECT_EQ(spooler_->sent.size(), 1u);
  EXPECT_EQ(plotter_payload()["language"], "gpgl");
}

}  // namespace
}  // namespace vm::testing
