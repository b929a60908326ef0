#pragma once
// Reading HP-GL plot files (a shop's own PLT/HPGL patterns) back into inch polylines, and the
// SVG form such a drawing is stored in. Pure: no state; safe to call from any thread.

#include <string>
#include <string_view>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// The pen paths of an HP-GL text, in inches (plotter units ÷ 1016; the Y axis is not flipped),
/// in drawing order. Each byte is one character (Latin-1).
///
/// A command is a two-letter mnemonic (any case) and its parameters, up to the next ";" or the
/// next letter; numbers are [-+]?(\d*\.\d+|\d+\.?), taken in pairs (an odd last one ignored).
/// The pen starts up at (0, 0) in absolute mode.
/// - PU: lifts the pen (the path being drawn ends; one of fewer than two points is dropped),
///   then moves through its pairs, the last one counting.
/// - PD: lowers the pen; a path starts at the pen position; each pair is drawn to (a point
///   equal to the one before it is not repeated).
/// - PA / PR: absolute / relative mode from then on; their pairs move the pen as it is (drawing
///   when it is down). In relative mode every pair of PU, PD, PA and PR is an increment.
/// - IN: lifts the pen and returns to absolute mode (the position stays).
/// - LB: its label text, up to the end-of-text character (0x03), is passed over.
/// - Anything else (SP, VS, FS, ...) changes nothing.
///
/// Throws TooLargeError past SVG_MAX_POINTS points, and CutterError "The PLT has a coordinate
/// beyond the plotter's range." when the pen goes beyond PLOTTER_MAX_UNITS.
Polylines read_hpgl(std::string_view text);

/// The drawing as SVG text in real units, one user unit per inch: the root `svg` with
/// width/height "{w}in" and viewBox "0 0 {w} {h}" (w and h the drawing's extent, at least
/// 0.1 in), a `g` with fill none, stroke #000 and stroke-width 0.02, one `polyline` per path
/// with its points shifted so the smallest x and y are 0, four decimals each. Lines joined by
/// line feeds, no final one. `lines` must be finite and not empty.
std::string polylines_svg_text(const Polylines& lines);

}  // namespace vm::cutter
