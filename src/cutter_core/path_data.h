#pragma once
// SVG path data (`d`) and point lists (`points`), in user units.

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// Points of a `points` attribute: its numbers taken in pairs, an odd last number ignored.
std::vector<Point> parse_points(std::string_view s);

/// The polylines of path data, in user units, one per subpath that has at least two points.
/// Commands M L H V C S Q T A Z in both cases; curves flattened (32 cubic, 24 quadratic steps,
/// arcs 12 to 1200). Numbers after a close command with no new command are skipped.
/// Throws CutterError with "SVG path command missing.", "Malformed SVG path data." or
/// "Unsupported SVG path command: X", and TooLargeError once more than max_points points have
/// been built.
Polylines parse_path_d(std::string_view d,
                       std::size_t max_points = std::numeric_limits<std::size_t>::max());

}  // namespace vm::cutter
