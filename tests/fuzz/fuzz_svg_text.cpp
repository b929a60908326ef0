// libFuzzer target: the SVG pattern reader over arbitrary text. Any input must either give
// finite, normalised polylines of two or more points or fail with a CutterError.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cutter_core/errors.h"
#include "cutter_core/svg_reader.h"

using namespace vm::cutter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)read_svg_sizing_text(text);
  } catch (const CutterError&) {
  }
  SvgPattern pattern;
  try {
    pattern = parse_svg_text(text);
  } catch (const CutterError&) {
    return 0;
  }
  if (pattern.segments.empty()) std::abort();
  double min_x = INFINITY;
  double min_y = INFINITY;
  for (const Polyline& line : pattern.segments) {
    if (line.size() < 2) std::abort();
    for (const Point& p : line) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
      min_x = std::fmin(min_x, p.x);
      min_y = std::fmin(min_y, p.y);
    }
  }
  if (min_x != 0.0 || min_y != 0.0) std::abort();
  return 0;
}
