/*
 * Splits a vehicle text in one forward scan: four digits, blanks, a make without blanks, blanks,
 * then the rest as model, inner blanks included. A text that breaks this pattern at some point
 * comes back whole.
 */
#include "crm/vehicle_parts.h"

#include <cctype>

#include "core/text.h"

namespace vm {

Json _vehicle_parts(std::string_view vehicle) {
  std::string_view t = trim_view(vehicle);
  auto whole = [&] { return Json{{"year", ""}, {"make", ""}, {"model", std::string(t)}}; };
  if (t.size() < 4) return whole();
  for (size_t i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return whole();
  size_t i = 4;
  auto skip_blanks = [&] {
    size_t start = i;
    while (i < t.size() && is_blank_char(t[i])) ++i;
    return i > start;
  };
  if (!skip_blanks()) return whole();
  size_t make_start = i;
  while (i < t.size() && !is_blank_char(t[i])) ++i;
  size_t make_end = i;
  // "2021 Ford" stops here: no blank follows the make, so the model becomes "2021 Ford".
  if (make_end == make_start || !skip_blanks() || i >= t.size()) return whole();
  return Json{{"year", std::string(t.substr(0, 4))},
              {"make", std::string(t.substr(make_start, make_end - make_start))},
              {"model", std::string(t.substr(i))}};
}

}  // namespace vm
