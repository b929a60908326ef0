#pragma once
// HP-GL cut program encoder: inches in, the exact bytes of one cut program out.

#include <string>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// HP-GL plotter units per inch (0.025 mm per unit).
inline constexpr double PLOTTER_UNITS_PER_INCH = 1016.0;

/// Largest magnitude of a coordinate the encoder writes, plotter units (the HP-GL integer range).
inline constexpr double PLOTTER_MAX_UNITS = 1073741823.0;  // 2^30 - 1

/// The cut program of the polylines (roll coordinates, inches), cut in the order given:
/// "IN;SP1;PU;" then, per polyline with at least two points more than 1e-9 in apart,
/// "PUx,y;PDx,y,...;PUx,y;", then "SP0;". Coordinates are inches × 1016 rounded half to even,
/// plain integers; no blanks, no line breaks, no terminator. An empty list gives the bare frame.
/// Throws CutterError("Cut geometry has a coordinate the plotter cannot reach.") when a point is
/// not finite or lies beyond PLOTTER_MAX_UNITS; nothing is written then.
std::string hpgl_from_segments(const Polylines& segs);

}  // namespace vm::cutter
