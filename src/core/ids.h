// Record ids. Each carries its kind and, where it has one, the local time of creation.
// Callers reserve ids under the state lock and pass a `taken` test, so two records made in the
// same second (or on two threads) never share an id.
#pragma once

#include "core/time.h"

#include <functional>
#include <string>
#include <string_view>

namespace vm {

using IdTaken = std::function<bool(const std::string&)>;

// "EST-20250301-090509"; when taken, "EST-20250301-090509-123456" with the microseconds of `t`,
// counting the microseconds on while that is taken too.
std::string estimate_id(Clock::time_point t, const IdTaken& taken);
// "PRJ-20250301-140509-3FA2" (four upper-case hex digits of a random UUID); retried while taken.
std::string project_id(Clock::time_point t, const IdTaken& taken);
// "PAT-20250301-140509-3fa2" (four lower-case hex digits); retried while taken.
std::string pattern_request_id(Clock::time_point t, const IdTaken& taken);
// "TECH-3FA29C"; retried while taken.
std::string tech_id(const IdTaken& taken);
// Twelve lower-case hex digits of a random UUID; retried while taken.
std::string customer_id(const IdTaken& taken);
// "ROLL-001" ... "ROLL-1000": the number written with at least three digits.
std::string roll_id(int number);

// True when `id` can name a file: not empty, no "/", "\", NUL or "..".
bool is_bare_name(std::string_view id);

}  // namespace vm
