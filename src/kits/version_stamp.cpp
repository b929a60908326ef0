/*
 * Compares version stamps by splitting them into digit strings, which are compared as text and so
 * cannot overflow an integer.
 */
#include "kits/version_stamp.h"

#include "core/text.h"

namespace vm {
namespace {

// Needs both numbers without leading zeros: the longer one is then the larger, so "10" beats "9",
// and equal lengths compare digit by digit.
int cmp_number(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<std::string> parse_version(std::string_view stamp) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < stamp.size()) {
    if (stamp[i] < '0' || stamp[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < stamp.size() && stamp[j] >= '0' && stamp[j] <= '9') ++j;
    // The last digit stays even when it is zero, so "007" gives "7" and "000" gives "0".
    size_t k = i;
    while (k + 1 < j && stamp[k] == '0') ++k;
    out.emplace_back(stamp.substr(k, j - k));
    i = j;
  }
  if (out.empty()) out.emplace_back("0");
  return out;
}

int _version_tuples_cmp(std::string_view a, std::string_view b) {
  std::vector<std::string> x = parse_version(a);
  std::vector<std::string> y = parse_version(b);
  const size_t n = std::max(x.size(), y.size());
  // Padding makes "1.2" and "1.2.0" equal.
  x.resize(n, "0");
  y.resize(n, "0");
  for (size_t i = 0; i < n; ++i)
    if (int c = cmp_number(x[i], y[i]); c != 0) return c;
  return 0;
}

std::string _newer_catalog_version(const std::vector<std::string>& candidates) {
  std::string best;
  for (const auto& c : candidates) {
    std::string t = trim(c);
    if (t.empty()) continue;
    // A tie keeps the earlier one: "1.2" then "1.2.0" gives "1.2".
    if (best.empty() || _version_tuples_cmp(t, best) > 0) best = std::move(t);
  }
  return best;
}

}  // namespace vm
