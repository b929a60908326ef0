// libFuzzer target: the HP-GL reader of imported PLT files. Any bytes must either be refused with
// a CutterError or give polylines of at least two finite points within the plotter's range;
// their SVG form must be read by the pattern reader without any other failure, and every point
// it reads must lie in the box the SVG states.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/hpgl_reader.h"
#include "cutter_core/svg_reader.h"

using namespace vm::cutter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Polylines lines;
  try {
    lines = read_hpgl(text);
  } catch (const CutterError&) {
    return 0;
  }
  const double limit = PLOTTER_MAX_UNITS / PLOTTER_UNITS_PER_INCH;
  for (const Polyline& l : lines) {
    if (l.size() < 2) std::abort();
    for (const Point& p : l) {
      if (!(std::fabs(p.x) <= limit) || !(std::fabs(p.y) <= limit)) std::abort();
    }
  }
  if (lines.empty()) return 0;
  const Bounds b = bounds(lines);
  const double w = std::fmax(b.width(), 0.1), h = std::fmax(b.height(), 0.1);
  SvgPattern piece;
  try {
    piece = parse_svg_text(polylines_svg_text(lines));
  } catch (const XmlError&) {
    std::abort();  // the writer must always write well-formed XML
  } catch (const CutterError&) {
    return 0;  // e.g. every path shorter than the four decimals written
  }
  const double slack = 1e-3 + 1e-9 * std::fmax(w, h);
  for (const Polyline& l : piece.segments) {
    for (const Point& p : l) {
      if (!(p.x >= -slack && p.x <= w + slack && p.y >= -slack && p.y <= h + slack)) std::abort();
    }
  }
  return 0;
}
