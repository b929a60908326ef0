#pragma once
// Weeding aids: cuts through the waste film around and between the pieces, so the technician can
// peel the waste away in small parts. Inches, roll coordinates.

#include <span>
#include <vector>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// Distance from the pieces to the weed box, inches: half the nest's default margin, so the box
/// stays on the film and well clear of the pieces (and of a compensated blade path).
inline constexpr double WEED_BOX_GAP_IN = 0.25;
/// Narrowest gap along the feed between pieces that gets a weed line, inches (the nest leaves
/// its margin, 0.5 in by default, between slices).
inline constexpr double WEED_LINE_MIN_GAP_IN = 0.125;

/// The weed box: the extent of every piece grown by WEED_BOX_GAP_IN on each side, never below 0
/// (the cutter's origin). Throws CutterError("No geometry.") when there is no point.
Bounds weed_frame(std::span<const Polylines> pieces);

/// Where weed lines cross the roll: the middle of each gap along X between pieces that is at
/// least WEED_LINE_MIN_GAP_IN wide (pieces whose X extents overlap count as one band), in
/// increasing X. Empty when there is no piece.
std::vector<double> weed_line_positions(std::span<const Polylines> pieces);

/// The weeding strokes in cutting order for a knife at `knife` (where the last piece ended):
/// the weed lines across the whole weed frame from the last gap back to the first, each from
/// the end nearer the knife, then the weed box as one closed outline from its corner nearest
/// the knife. Empty when there is no piece or neither aid is asked for.
Polylines weeding_strokes(std::span<const Polylines> pieces, bool box, bool lines, Point knife);

}  // namespace vm::cutter
