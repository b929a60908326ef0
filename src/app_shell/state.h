// The one lock that guards the shop state and every store file, the module-state registry,
// and the folders of this run.
//
// Thread rule: take `StateLock` for reading or changing any module's state and for writing any
// store file. The lock is not recursive: a function that needs the state takes the holder
// (`const StateLock&`) as a parameter instead of locking inside, so nesting is visible in every
// signature. Never hold it across an outgoing network call, a process run (lp, lpstat, a
// browser) or a sleep: slow routes prepare under the lock, do their I/O unlocked, then commit
// under the lock again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace vm {

inline constexpr const char* APP_VERSION = "0.10.72";

// Holds the process-wide state lock while it lives (or nothing once released or moved from).
// Taking it twice on one thread is a bug that would deadlock: it ends the process with a line
// saying so instead.
class StateLock {
 public:
  StateLock() = default;  // holds nothing
  static StateLock acquire();
  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock();

  bool owns_lock() const { return held_; }
  void unlock();
  // This holder only reads the state: its release leaves state_generation() as it is. Views
  // built from the state may still fill their own caches under it.
  void only_read() { changes_ = false; }

 private:
  bool held_ = false;
  bool changes_ = true;
};

// How many times a holder that may have changed the state released the lock (requires the
// lock). Equal numbers under two holdings mean that nothing was changed in between, so what was
// built from the state under the first still stands.
std::uint64_t state_generation(const StateLock&);

inline StateLock lock_state() { return StateLock::acquire(); }

// True when the calling thread holds the state lock (for checks in tests and asserts).
bool state_locked_here();

// Runs `fn` with the state lock held.
template <typename F>
auto with_state(F&& fn) -> decltype(fn(std::declval<const StateLock&>())) {
  StateLock lock = lock_state();
  return fn(static_cast<const StateLock&>(lock));
}

// A module's state: one value per process, reached only with the lock held. The slot registers
// itself so that reset_state() puts it back to its start-up default.
template <typename T>
class StateSlot {
 public:
  StateSlot();
  T& get(const StateLock&) { return value_; }
  void reset() { value_ = T{}; }

 private:
  T value_{};
};

// Registers a reset of module statics (state slots, reserved ids). Call at static
// initialisation or from a module's register function.
void register_state_reset(std::function<void()> fn);

// Puts every module's state back to its start-up default (requires the state lock).
void reset_state(const StateLock&);

template <typename T>
StateSlot<T>::StateSlot() {
  register_state_reset([this] { reset(); });
}

// The folders of this run, fixed once at start-up (read freely afterwards).
struct Paths {
  std::filesystem::path root;        // resources beside the program
  std::filesystem::path static_dir;  // ROOT/static
  std::filesystem::path output;      // the shop's data folder
  bool development = true;           // a run from the source tree
};
const Paths& paths();
void set_paths(Paths p);

// A data-folder file, `OUTPUT/name`.
std::filesystem::path data_file(const std::string& name);

// "Windows", "Mac" or "Linux": the platform the program runs on, or what a test set.
std::string platform_name();
// Tests run the other platforms' logic on Linux by setting this ("" = the real platform).
void set_platform_override(const std::string& name);

}  // namespace vm
