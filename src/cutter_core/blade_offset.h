#pragma once
// Drag-knife shaping of one stroke: overcut and blade offset compensation. Inches.
//
// Drag-knife model: the blade's tip trails the holder's axis (the point the program commands)
// by the blade offset d, on the line from the axis back along the blade. Moving the axis along
// the blade drags the tip straight behind it; swinging the axis on a circle of radius d about
// the tip turns the blade without moving the tip.

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// Direction the blade is taken to point before the first cut: along +X, the feed (a cutter
/// trails its blade that way after loading film). After each cut the blade points the way the
/// last segment ran; pen-up travel does not turn it.
inline constexpr Point BLADE_START_DIRECTION{1.0, 0.0};

/// Largest gap between a corner arc and its chords, inches (a fifth of a plotter unit).
inline constexpr double BLADE_ARC_TOLERANCE_IN = 0.0002;
/// Shortest chord of a corner arc, inches (about one plotter unit: shorter chords would repeat
/// a point once rounded to plotter units). Shorter arcs, the gentle turns of a flattened curve,
/// are left out: the path then strays from the ideal by less than this, still within d.
inline constexpr double BLADE_ARC_MIN_CHORD_IN = 0.001;

/// The closed stroke cut on past its start by `length_in` along its own first segments (at most
/// one more lap). A stroke that is not closed (is_closed), or a length not above 0, is returned
/// as it is.
Polyline add_overcut(const Polyline& stroke, double length_in);

/// The axis path that makes the tip of a blade `offset_in` long cut `stroke` (points the encoder
/// would merge are merged first). The knife goes down at start + d·blade (the tip on the start),
/// swings about the start onto the first segment, then each segment is cut shifted by d along
/// its own direction, with an arc of radius d about every corner, so corners come out sharp.
/// Every point of the result lies within d of the stroke. `blade` is the unit direction the
/// blade points before the stroke and is updated to its last segment's. offset_in 0 returns the
/// stroke as it is.
Polyline compensate_blade_offset(const Polyline& stroke, double offset_in, Point& blade);

}  // namespace vm::cutter
