#pragma once
// Strokes: the polylines the knife cuts in one pen-down run, inches. Shared helpers of the cut
// program's steps (order, overcut, blade offset, weeding).

#include <optional>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// Points closer than this are one point for the encoder, inches.
inline constexpr double SAME_POINT_IN = 1e-9;
/// A polyline whose ends lie this close is a closed outline, inches (outlines the reader builds
/// from arcs end within rounding of their start, without a repeated closing point).
inline constexpr double CLOSED_END_IN = 1e-6;

/// The stroke as the encoder cuts it: the first point, then each following point that lies
/// more than SAME_POINT_IN from the last point kept (a point at a NaN distance is kept, so a
/// broken coordinate reaches the encoder's range check). nullopt when fewer than two remain.
std::optional<Polyline> clean_stroke(const Polyline& line);

/// A closed outline: at least three distinct corners and ends within CLOSED_END_IN.
bool is_closed(const Polyline& stroke);

/// Length of the polyline, inches.
double stroke_length(const Polyline& stroke);

/// Signed area enclosed by the points taken as a ring (positive when the turn from +X to +Y
/// is positive), square inches.
double ring_area(const Polyline& ring);

/// Even-odd test: p lies inside the ring.
bool ring_contains(const Polyline& ring, Point p);

}  // namespace vm::cutter
