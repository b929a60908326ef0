#pragma once
// Flattening of curves into straight steps, in the units of the points given.

#include <vector>

#include "cutter_core/geometry.h"

namespace vm::cutter {

inline constexpr int CUBIC_STEPS = 32;
inline constexpr int QUADRATIC_STEPS = 24;
inline constexpr int ARC_MIN_STEPS = 12;
inline constexpr int ARC_MAX_STEPS = 1200;

/// Points of the cubic Bézier p0..p3 at t = 1/steps, 2/steps, ..., 1 (p0 itself not repeated).
/// steps <= 0 gives no point.
std::vector<Point> cubic(Point p0, Point p1, Point p2, Point p3, int steps = CUBIC_STEPS);

/// Points of the quadratic Bézier p0..p2 at t = 1/steps, ..., 1 (p0 not repeated).
std::vector<Point> quadratic(Point p0, Point p1, Point p2, int steps = QUADRATIC_STEPS);

/// Points of the SVG elliptical arc from p0 to p1 (p0 not included), by the endpoint-to-centre
/// conversion: radii taken as absolute values and scaled up when too small, rotation phi_deg in
/// degrees. A zero radius gives the end point alone; ends within 1e-12 give no point. Between 12
/// and 1200 steps, by the swept angle times the larger radius / 5 (radii in the file's units).
/// Throws CutterError("Malformed SVG path data.") when the inputs are not finite enough to give
/// a step count.
std::vector<Point> arc_to_points(Point p0, double rx, double ry, double phi_deg, bool large,
                                 bool sweep, Point p1);

}  // namespace vm::cutter
