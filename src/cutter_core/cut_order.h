#pragma once
// Cutting order of a nest's strokes: short pen-up travel, never back along the feed, and inner
// outlines of a piece before the outline around them. Inches, roll coordinates.

#include <span>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// The strokes of the pieces (one list of cleaned strokes per piece, as clean_stroke gives
/// them; polylines of fewer than two points are left out) in the order to cut them, the knife
/// starting at `knife` (the roll's start, 0,0):
/// 1. Bands along the feed: pieces whose extents along X overlap form one band (a slice of the
///    nest); bands are cut in increasing X, so film already cut is not fed back under the knife.
/// 2. In a band, the next piece is the one whose first stroke can start nearest the knife.
/// 3. In a piece, the next stroke is the nearest one that encloses no stroke still to cut, so
///    holes and other inner cuts come before the outline around them.
/// While choosing, a closed outline starts at its corner nearest the knife and an open stroke at
/// its nearer end. Once the order is fixed, each stroke's start is chosen again with the next
/// stroke known: a closed outline starts and ends at the corner that makes the travel in and out
/// shortest, an open stroke runs the way that does (a stroke keeps its own start unless another
/// is shorter). Ties keep the given order. Every stroke of the input appears once.
Polylines order_for_cutting(std::span<const Polylines> pieces, Point knife = {0.0, 0.0});

}  // namespace vm::cutter
