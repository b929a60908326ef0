// The state lock and the module-state slots.
#include "app_shell/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_shell/router.h"

namespace vm::testing {
namespace {

// The default is 7 rather than 0 so that the reset test can tell a restored default from a zeroed
// one.
struct Counter {
  int n = 7;
};
StateSlot<Counter> g_counter;

TEST(StateLock, ResetPutsEverySlotBackToItsDefault) {
  StateLock lock = lock_state();
  g_counter.get(lock).n = 42;
  reset_state(lock);
  EXPECT_EQ(g_counter.get(lock).n, 7);
}

TEST(StateLock, KnowsWhetherThisThreadHoldsIt) {
  EXPECT_FALSE(state_locked_here());
  {
    StateLock lock = lock_state();
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(state_locked_here());
    // Moving hands the holding over: the source stops owning the lock while the thread still holds
    // it, until moved leaves the scope.
    StateLock moved = std::move(lock);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
  }
  EXPECT_FALSE(state_locked_here());
}

TEST(StateLock, OtherThreadsWaitForTheHolder) {
  std::atomic<bool> entered{false};
  StateLock lock = lock_state();
  std::thread t([&] { with_state([&](const StateLock&) { entered = true; }); });
  // The pause gives the thread time to reach the lock. A slow start cannot fail the test, since
  // entered is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  // The release must come before the join: the thread ends only after it gets the lock, so joining
  // first would wait forever.
  lock.unlock();
  t.join();
  EXPECT_TRUE(entered);
}

TEST(StateLockDeathTest, TakingItTwiceOnOneThreadEndsTheProcessWithAReason) {
  EXPECT_DEATH(
      {
        StateLock a = lock_state();
        StateLock b = lock_state();
      },
      "state lock taken twice on one thread");
}

TEST(StateFields, RepliesAreOrderedByPlaceWhateverTheRegistrationOrder) {
  register_state_fields({{30, "late"}, {10, "early"}}, [](const StateLock&) {
    return Json{{"late", 2}, {"early", 1}};
  });
  register_unlocked_state_fields({{20, "middle"}}, [] { return Json{{"middle", 3}}; });
  EXPECT_EQ(dump_reply(build_state_reply()), R"({"early": 1, "middle": 3, "late": 2})");
  // A later registration of a field replaces the earlier one.
  register_state_fields({{5, "late"}}, [](const StateLock&) { return Json{{"late", 9}}; });
  // Place 5 replaces 30, so late now comes ahead of 10 and 20, and its value comes from the new
  // function.
  EXPECT_EQ(dump_reply(build_state_reply()), R"({"late": 9, "early": 1, "middle": 3})");
}

TEST(StateLock, OnlyAHolderThatMayChangeTheStateMovesTheGeneration) {
  auto generation = [] { return with_state([](const StateLock& l) { return state_generation(l); }); };
  std::uint64_t start = generation();  // the holder inside counts as one that may change
  EXPECT_EQ(generation(), start + 1);
  {
    StateLock lock = lock_state();
    lock.only_read();
    StateLock moved = std::move(lock);  // the mark goes with the holding
  }
  {
    StateLock lock = lock_state();
    lock.only_read();
    lock.unlock();
  }
  // The two read-only holdings above added nothing, so the value is one past start + 1, the step
  // that a generation() call itself brings.
  EXPECT_EQ(generation(), start + 2);
  // The mark lasts one holding.
  StateLock again = lock_state();
  again.unlock();
  // One step for again, whose holding carries no mark, and one for the generation() call: start +
  // 2 becomes start + 4.
  EXPECT_EQ(generation(), start + 4);
}

struct Shown {
  int value = 1;
  int runs = 0;
};
StateSlot<Shown> g_shown;

TEST(StateFields, LockedViewsAreWrittenAgainOnlyAfterAChange) {
  register_state_fields({{40, "shown"}}, [](const StateLock& lock) {
    Shown& s = g_shown.get(lock);
    ++s.runs;
    return Json{{"shown", s.value}};
  });
  auto shown = [] { return build_state_reply()["shown"]; };
  auto runs = [] { return with_state([](const StateLock& l) { return g_shown.get(l).runs; }); };
  EXPECT_EQ(dump_reply(shown()), "1");
  // Reading the count moves the generation, so the next reply runs the view once more and the one
  // after it reuses the result: after_first + 1.
  int after_first = runs();
  EXPECT_EQ(dump_reply(shown()), "1");
  EXPECT_EQ(dump_reply(shown()), "1");
  // (runs() itself takes the lock as a holder that may change the state.)
  EXPECT_EQ(runs(), after_first + 1);
  with_state([](const StateLock& l) { g_shown.get(l).value = 2; });
  EXPECT_EQ(dump_reply(shown()), "2");
}

}  // namespace
}  // namespace vm::testing
