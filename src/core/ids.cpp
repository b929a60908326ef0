/*
 * Builds record ids from prefixes, time stamps, numbers and random digits, and tests whether an id
 * can serve as a file name. Nothing is reserved here: a free id is only returned, so the caller
 * must record it before asking for another.
 */
#include "core/ids.h"

#include "core/crypto.h"
#include "core/text.h"

#include <fmt/format.h>

namespace vm {
namespace {

// Each try calls make again, which must give a new random part. An empty taken accepts the first
// id, and the limit prevents an endless loop.
std::string retry(const IdTaken& taken, const std::function<std::string()>& make) {
  for (int i = 0; i < 1000; ++i) {
    std::string id = make();
    if (!taken || !taken(id)) return id;
  }
  throw std::runtime_error("could not find a free id");
}

}  // namespace

std::string estimate_id(Clock::time_point t, const IdTaken& taken) {
  std::string base = "EST-" + id_stamp(t);
  if (!taken || !taken(base)) return base;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long us = static_cast<long>(micros % 1000000);
  // The modulo wraps, so each six-digit suffix is tried once: after 999999 comes 000000.
  for (long k = 0; k < 1000000; ++k) {
    std::string id = fmt::format("{}-{:06d}", base, (us + k) % 1000000);
    if (!taken(id)) return id;
  }
  throw std::runtime_error("could not find a free estimate id");
}

std::string project_id(Clock::time_point t, const IdTaken& taken) {
  return retry(taken, [&] { return "PRJ-" + id_stamp(t) + "-" + upper(uuid4_hex().substr(0, 4)); });
}

std::string pattern_request_id(Clock::time_point t, const IdTaken& taken) {
  return retry(taken, [&] { return "PAT-" + id_stamp(t) + "-" + uuid4_hex().substr(0, 4); });
}

std::string tech_id(const IdTaken& taken) {
  return retry(taken, [&] { return "TECH-" + upper(uuid4_hex().substr(0, 6)); });
}

std::string customer_id(const IdTaken& taken) {
  return retry(taken, [&] { return uuid4_hex().substr(0, 12); });
}

std::string roll_id(int number) { return fmt::format("ROLL-{:03d}", number); }

bool is_bare_name(std::string_view id) {
  if (id.empty()) return false;
  // Two dots are refused anywhere, so "a..b" fails too.
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos || id.find("..") != std::string_view::npos)
    return false;
  return true;
}

}  // namespace vm
