// libFuzzer target: SVG path data. Any input must either give polylines of two or more points
// or fail with a CutterError, within the point budget.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cutter_core/errors.h"
#include "cutter_core/path_data.h"

using namespace vm::cutter;

namespace {
constexpr std::size_t BUDGET = 200'000;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view d(reinterpret_cast<const char*>(data), size);
  Polylines lines;
  try {
    lines = parse_path_d(d, BUDGET);
  } catch (const CutterError&) {
    return 0;
  }
  std::size_t points = 0;
  for (const Polyline& line : lines) {
    if (line.size() < 2) std::abort();
    points += line.size();
  }
  if (points > BUDGET) std::abort();
  return 0;
}
