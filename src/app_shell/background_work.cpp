/*
 * Keeps registered work in a list and a running flag, both under one mutex; the flag makes a
 * repeated start, or a stop with nothing started, return at once.
 */
#include "app_shell/background_work.h"

#include <mutex>
#include <vector>

namespace vm {
namespace {

struct Work {
  std::string name;
  std::function<void()> start, stop;
};
std::mutex g_mutex;
std::vector<Work> g_work;
bool g_running = false;

}  // namespace

void register_background_work(std::string name, std::function<void()> start, std::function<void()> stop) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_work.push_back({std::move(name), std::move(start), std::move(stop)});
}

void start_background_work() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_running) return;
  g_running = true;
  // The callbacks run with g_mutex held, so none may call back into these three functions.
  for (auto& w : g_work)
    if (w.start) w.start();
}

void stop_background_work() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!g_running) return;
  g_running = false;
  for (auto it = g_work.rbegin(); it != g_work.rend(); ++it)
    if (it->stop) it->stop();
}

}  // namespace vm
