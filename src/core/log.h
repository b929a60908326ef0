// Plain diagnostic lines on standard output; no log file, no levels. Never pass secrets.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vm {

// Writes one line (a newline is added) and flushes; safe from any thread.
void log_line(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace vm
