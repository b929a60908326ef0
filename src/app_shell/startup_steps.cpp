/*
 * Keeps a list of named steps for each phase, sorted by step number, and runs one phase's list in
 * turn; an exception from a step skips the rest and reaches the caller.
 */
#include "app_shell/startup_steps.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace vm {
namespace {

struct Step {
  int step;
  std::string name;
  StartupStep fn;
};

std::map<StartupPhase, std::vector<Step>>& steps() {
  static std::map<StartupPhase, std::vector<Step>> s;
  return s;
}

}  // namespace

void register_startup_step(StartupPhase phase, int step, std::string name, StartupStep fn) {
  auto& list = steps()[phase];
  // A name registered again in this phase replaces its earlier step.
  std::erase_if(list, [&](const Step& s) { return s.name == name; });
  list.push_back({step, std::move(name), std::move(fn)});
  // The sort is stable, so steps sharing a number run in registration order.
  std::stable_sort(list.begin(), list.end(),
                   [](const Step& a, const Step& b) { return a.step < b.step; });
}

void run_startup_steps(StartupPhase phase, const StateLock& lock) {
  auto it = steps().find(phase);
  if (it == steps().end()) return;
  for (const auto& s : it->second) s.fn(lock);
}

}  // namespace vm
