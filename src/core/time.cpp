/*
 * Formats clock times as text in the machine's local time zone. The formatters share local_tm and
 * differ in punctuation, and only iso_local adds the UTC offset.
 */
#include "core/time.h"

#include <fmt/format.h>

#include <ctime>

namespace vm {
namespace {

std::tm local_tm(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own struct, so threads share no result buffer.
  localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string iso_local(Clock::time_point t) {
  std::tm tm = local_tm(t);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // Made positive so that the divisions give plain parts: -12600 seconds becomes "-03:30".
  if (off < 0) off = -off;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                     (off % 3600) / 60);
}

std::string now_iso() { return iso_local(Clock::now()); }

std::string id_stamp(Clock::time_point t) {
  // Without an offset, stamps repeat in the hour when clocks go back.
  std::tm tm = local_tm(t);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string file_stamp(Clock::time_point t) {
  std::tm tm = local_tm(t);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

double unix_seconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace vm
