/*
 * Computes the extra cuts that divide the waste film: a frame around the pieces and lines through
 * the gaps between them. weeding_strokes takes both from weed_frame and weed_line_positions, then
 * orders and directs the strokes by tracking where the knife stands.
 */
#include "cutter_core/weeding.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace vm::cutter {
namespace {

// Lets weeding_strokes return an empty result before weed_frame, which throws when there is no
// point.
bool any_point(std::span<const Polylines> pieces) {
  for (const Polylines& piece : pieces) {
    for (const Polyline& line : piece) {
      if (!line.empty()) return true;
    }
  }
  return false;
}

}  // namespace

Bounds weed_frame(std::span<const Polylines> pieces) {
  Polylines all;
  for (const Polylines& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  Bounds b = bounds(all);
  b.min_x = std::max(0.0, b.min_x - WEED_BOX_GAP_IN);
  b.min_y = std::max(0.0, b.min_y - WEED_BOX_GAP_IN);
  b.max_x += WEED_BOX_GAP_IN;
  b.max_y += WEED_BOX_GAP_IN;
  return b;
}

std::vector<double> weed_line_positions(std::span<const Polylines> pieces) {
  std::vector<std::pair<double, double>> spans;  // each piece's extent along X
  for (const Polylines& piece : pieces) {
    bool has_point = false;
    for (const Polyline& line : piece) has_point = has_point || !line.empty();
    if (!has_point) continue;
    const Bounds b = bounds(piece);
    spans.emplace_back(b.min_x, b.max_x);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<double> out;
  double reach = 0.0;  // far end of the pieces so far
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Spans are sorted by their near end. With (0, 4), (1, 2) and (4.5, 6), reach stays 4 after
    // the second, so the one gap is 0.5 wide and its line falls at 4.25.
    if (i > 0 && spans[i].first - reach >= WEED_LINE_MIN_GAP_IN) {
      out.push_back((reach + spans[i].first) / 2.0);
    }
    // The first span sets reach outright, so the starting 0 does not count as an extent.
    reach = i == 0 ? spans[i].second : std::max(reach, spans[i].second);
  }
  return out;
}

Polylines weeding_strokes(std::span<const Polylines> pieces, bool box, bool lines, Point knife) {
  Polylines out;
  if ((!box && !lines) || !any_point(pieces)) return out;
  const Bounds f = weed_frame(pieces);
  if (lines) {
    std::vector<double> xs = weed_line_positions(pieces);
    for (auto it = xs.rbegin(); it != xs.rend(); ++it) {
      Polyline line{{*it, f.min_y}, {*it, f.max_y}};
      if (dist(line.back(), knife) < dist(line.front(), knife)) std::swap(line[0], line[1]);
      out.push_back(line);
      // Moving the knife lets the next line start from the side where this one ended, so the lines
      // run in a zigzag.
      knife = line.back();
    }
  }
  if (box) {
    // The ring starts at the corner nearest the knife.
    const Point corners[4] = {
        {f.min_x, f.min_y}, {f.max_x, f.min_y}, {f.max_x, f.max_y}, {f.min_x, f.max_y}};
    std::size_t first = 0;
    for (std::size_t i = 1; i < 4; ++i) {
      if (dist(corners[i], knife) < dist(corners[first], knife)) first = i;
    }
    Polyline ring;
    // Five points close the ring: with first = 2 the corners run 2, 3, 0, 1, 2.
    for (std::size_t k = 0; k <= 4; ++k) ring.push_back(corners[(first + k) % 4]);
    out.push_back(ring);
  }
  return out;
}

}  // namespace vm::cutter
