/*
 * Validates the numeric cutter controls, stopping at the first one out of range. cut_options_error
 * reports it as text, and check_cut_options turns a non-empty text into an exception. The on/off
 * switches need no check.
 */
#include "cutter_core/cut_options.h"

#include <cmath>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

// NaN fails every comparison, so it is never in range.
bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

// With a range of 1 to 100, 0 and 30 pass, while 0.5 and 30.5 fail.
bool off_or_whole_in_range(double v, int lo, int hi) {
  return v == 0.0 || (in_range(v, lo, hi) && std::trunc(v) == v);
}

}  // namespace

std::string cut_options_error(const CutOptions& o) {
  // The messages spell out the limits, so a changed constant needs its text changed too.
  if (!in_range(o.blade_offset_in, 0.0, BLADE_OFFSET_MAX_IN)) {
    return "Blade offset must be from 0 to 0.05 in.";
  }
  if (!in_range(o.overcut_in, 0.0, OVERCUT_MAX_IN)) return "Overcut must be from 0 to 0.1 in.";
  if (!off_or_whole_in_range(o.velocity_cm_s, VELOCITY_MIN_CM_S, VELOCITY_MAX_CM_S)) {
    return "Cutting speed must be 0 (the cutter's own) or a whole number from 1 to 100 cm/s.";
  }
  if (!off_or_whole_in_range(o.force_g, FORCE_MIN_G, FORCE_MAX_G)) {
    return "Knife force must be 0 (the cutter's own) or a whole number from 1 to 1000 g.";
  }
  return "";
}

void check_cut_options(const CutOptions& options) {
  const std::string error = cut_options_error(options);
  if (!error.empty()) throw CutterError(error);
}

}  // namespace vm::cutter
