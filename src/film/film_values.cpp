/*
 * Reduces loosely typed VLT values to forms that can be compared, stored and sorted. Numbers pass
 * through _whole_or_float so that whole ones are stored as integers, and the sort ranks values by
 * kind before comparing them.
 */
#include "film/film_values.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vm {

bool _is_empty_value(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// NaN, infinities and larger values stay floats; the checks also keep the cast within the range of
// int64.
Json _whole_or_float(double value) {
  // 2^53: beyond it a double no longer says which integer it is.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0)
    return static_cast<std::int64_t>(value);
  return value;
}

std::optional<Json> _vlt_number(const Json& value) {
  auto d = read_number(value);
  if (!d) return std::nullopt;
  return _whole_or_float(*d);
}

bool _same_vlt(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

void _sort_vlts(Json& list) {
  if (!list.is_array()) {
    list = Json::array();
    return;
  }
  std::vector<Json> items;
  for (auto& v : list)
    if (!v.is_null()) items.push_back(std::move(v));
  auto rank = [](const Json& v) { return v.is_number() ? 0 : v.is_string() ? 1 : 2; };
  // Comparing ranks first means a number is never read as text or the reverse. [“b”, 5.0, null, 5,
  // 2] becomes [2, 5.0, 5, “b”].
  std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra == 0) return a.get<double>() < b.get<double>();
    if (ra == 1) return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
    return false;
  });
  list = Json::array();
  for (auto& v : items) list.push_back(std::move(v));
}

}  // namespace vm
