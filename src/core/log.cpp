/*
 * Prints each line whole and flushed, one thread at a time under one lock.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace vm {

void log_line(std::string_view line) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vm
