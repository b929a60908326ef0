/*
 * Provides the state lock, the change counter it guards, and the reset list, data paths and
 * platform name used beside it. Acquiring records the owning thread and releasing clears it, so
 * code can detect a second take or ask whether it holds the lock. A release that counts as a
 * change raises the generation.
 */
#include "app_shell/state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vm {
namespace {

Paths g_paths;
std::mutex g_platform_mutex;
std::string g_platform_override;

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

// The thread that holds the state lock; a default id while nobody does.
std::atomic<std::thread::id>& owner() {
  static std::atomic<std::thread::id> id{};
  return id;
}

// Written only by the holder of the lock, just before it lets the lock go.
std::uint64_t g_generation = 0;

std::vector<std::function<void()>>& resets() {
  static std::vector<std::function<void()>> list;
  return list;
}

}  // namespace

StateLock StateLock::acquire() {
  // Checked before locking, because locking a std::mutex again on the thread that owns it is
  // undefined behaviour; aborting makes the mistake visible.
  if (owner().load() == std::this_thread::get_id()) {
    std::fputs("state lock taken twice on one thread: a caller already holds it\n", stderr);
    std::abort();
  }
  state_mutex().lock();
  owner().store(std::this_thread::get_id());
  StateLock l;
  l.held_ = true;
  return l;
}

StateLock::StateLock(StateLock&& other) noexcept : held_(other.held_), changes_(other.changes_) {
  other.held_ = false;
}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is let go first, or the mutex would stay locked with no holder left
    // to release it.
    unlock();
    held_ = other.held_;
    changes_ = other.changes_;
    other.held_ = false;
  }
  return *this;
}

StateLock::~StateLock() { unlock(); }

void StateLock::unlock() {
  if (!held_) return;
  held_ = false;
  if (changes_) ++g_generation;
  changes_ = true;
  // Cleared while the mutex is still held; done afterwards, it could wipe the id that the next
  // holder had just stored.
  owner().store(std::thread::id{});
  state_mutex().unlock();
}

std::uint64_t state_generation(const StateLock&) { return g_generation; }

bool state_locked_here() { return owner().load() == std::this_thread::get_id(); }

void register_state_reset(std::function<void()> fn) { resets().push_back(std::move(fn)); }

void reset_state(const StateLock&) {
  // The functions run in registration order and must not register another, which could invalidate
  // this loop.
  for (const auto& fn : resets()) fn();
}

const Paths& paths() { return g_paths; }
void set_paths(Paths p) { g_paths = std::move(p); }

std::filesystem::path data_file(const std::string& name) { return g_paths.output / name; }

std::string platform_name() {
  {
    std::lock_guard<std::mutex> g(g_platform_mutex);
    if (!g_platform_override.empty()) return g_platform_override;
  }
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Mac";
#else
  return "Linux";
#endif
}

void set_platform_override(const std::string& name) {
  std::lock_guard<std::mutex> g(g_platform_mutex);
  g_platform_override = name;
}

}  // namespace vm
