// Version stamps ("0.10.72", "2025-06-01", "v2b"): compared as the list of the whole numbers in
// them, element by element, the shorter list padded with zeros; no number at all is the list 0.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The numbers of a stamp, each as its digits without leading zeros ("0" for zero), so stamps
// of any length compare exactly.
std::vector<std::string> parse_version(std::string_view stamp);

// -1, 0 or 1.
int _version_tuples_cmp(std::string_view a, std::string_view b);

// Of the candidates, trimmed and the empty ones skipped, the first that no later one exceeds;
// "" when none is left.
std::string _newer_catalog_version(const std::vector<std::string>& candidates);

}  // namespace vm
