// Small pattern files for tests: a w by h rectangle whose root width and height carry `unit`
// ("in", "mm", or "" for a unitless file) over a viewBox of the same numbers.
#pragma once

#include "core/numbers.h"

#include <string>

namespace vm::testing {

inline std::string sized_rect_svg(double w, double h, const std::string& unit) {
  std::string W = float_text(w), H = float_text(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + unit + "\" height=\"" + H +
         unit + "\" viewBox=\"0 0 " + W + " " + H + "\"><path d=\"M0,0 L" + W + ",0 L" + W + "," +
         H + " L0," + H + " Z\"/></svg>";
}

}  // namespace vm::testing
