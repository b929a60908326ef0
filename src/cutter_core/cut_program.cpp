/*
 * Turns cut pieces into an ordered list of knife moves and into the text sent to the plotter. Both
 * results come from one knife_path: strokes are cleaned, ordered or left as given, followed by
 * weeding strokes, then shaped one by one while the knife's position and the blade's direction
 * carry over from stroke to stroke. hpgl_cut_program encodes only the cut moves of that path and
 * splices the speed and force commands in behind the opening frame.
 */
#include "cutter_core/cut_program.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "cutter_core/blade_offset.h"
#include "cutter_core/cut_order.h"
#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/strokes.h"
#include "cutter_core/weeding.h"

namespace vm::cutter {
namespace {

// Must stay equal to the opening bytes hpgl_from_segments writes: its length is the offset where
// VS and FS are inserted.
constexpr std::string_view FRAME_START = "IN;SP1;PU;";

// The encoder's own range rule, checked before any step works with the geometry, so ordering
// and offsetting never see a NaN or a coordinate past the plotter's reach.
void check_reachable(const Polyline& line) {
  for (const Point& p : line) {
    for (const double v : {p.x, p.y}) {
      const double u = v * PLOTTER_UNITS_PER_INCH;
      // The half unit matches the encoder's rounding: anything below the limit plus 0.5 still
      // rounds to at most PLOTTER_MAX_UNITS. Testing the product also catches a finite inch value
      // that overflows when scaled.
      if (!std::isfinite(u) || std::fabs(u) >= PLOTTER_MAX_UNITS + 0.5) {
        throw CutterError("Cut geometry has a coordinate the plotter cannot reach.");
      }
    }
  }
}

std::vector<Polylines> cleaned_pieces(std::span<const Polylines> pieces) {
  std::vector<Polylines> out;
  out.reserve(pieces.size());
  for (const Polylines& piece : pieces) {
    Polylines kept;
    for (const Polyline& line : piece) {
      std::optional<Polyline> stroke = clean_stroke(line);
      if (!stroke) continue;
      check_reachable(*stroke);
      kept.push_back(std::move(*stroke));
    }
    // A piece that loses all its strokes still gets an empty entry, so the result matches the
    // input index for index.
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<Polylines> piece_segments(const PlacedPieces& placed) {
  std::vector<Polylines> out;
  out.reserve(placed.size());
  for (const PlacedPiece& p : placed) out.push_back(p.segments);
  return out;
}

void append_command(std::string& out, std::string_view name, double value) {
  std::array<char, 16> buf{};
  // The cast cuts off any fraction: 12.9 under the name VS is written as "VS12;".
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(value));
  out += name;
  out.append(buf.data(), res.ptr);
  out += ';';
}

}  // namespace

Polylines KnifePath::cuts() const {
  Polylines out;
  for (const KnifeMove& m : moves) {
    if (m.kind == KnifeMove::Kind::cut) out.push_back(m.points);
  }
  return out;
}

double KnifePath::cut_length() const {
  double sum = 0.0;
  for (const KnifeMove& m : moves) {
    if (m.kind == KnifeMove::Kind::cut) sum += stroke_length(m.points);
  }
  return sum;
}

double KnifePath::travel_length() const {
  double sum = 0.0;
  for (const KnifeMove& m : moves) {
    if (m.kind == KnifeMove::Kind::travel) sum += stroke_length(m.points);
  }
  return sum;
}

KnifePath knife_path(std::span<const Polylines> pieces, const CutOptions& options) {
  check_cut_options(options);
  const std::vector<Polylines> cleaned = cleaned_pieces(pieces);

  Polylines strokes;
  if (options.optimize_order) {
    strokes = order_for_cutting(cleaned);
  } else {
    for (const Polylines& piece : cleaned)
      strokes.insert(strokes.end(), piece.begin(), piece.end());
  }
  // Weeding is planned from where the knife stands after the last piece stroke, or from the roll's
  // start when no stroke is left.
  const Point after_pieces = strokes.empty() ? Point{} : strokes.back().back();
  const Polylines weeds =
      weeding_strokes(cleaned, options.weed_box, options.weed_lines, after_pieces);
  strokes.insert(strokes.end(), weeds.begin(), weeds.end());

  KnifePath path;
  Point knife{0.0, 0.0};
  // Declared outside the loop so that the direction left by one stroke is the starting direction
  // of the next.
  Point blade = BLADE_START_DIRECTION;
  for (const Polyline& stroke : strokes) {
    // The overcut goes on first, so the blade compensation covers the extended end too.
    const Polyline shaped = compensate_blade_offset(add_overcut(stroke, options.overcut_in),
                                                    options.blade_offset_in, blade);
    // Shaping changes the points, so the stroke is cleaned and checked again with the encoder's
    // rules. One that collapses adds no move and leaves the knife where it was.
    std::optional<Polyline> cut = clean_stroke(shaped);
    if (!cut) continue;
    check_reachable(*cut);
    if (!(dist(knife, cut->front()) <= SAME_POINT_IN)) {
      path.moves.push_back({KnifeMove::Kind::travel, {knife, cut->front()}});
    }
    // Must be read before the next line moves the points out of cut.
    knife = cut->back();
    path.moves.push_back({KnifeMove::Kind::cut, std::move(*cut)});
  }
  return path;
}

KnifePath knife_path(const PlacedPieces& placed, const CutOptions& options) {
  return knife_path(piece_segments(placed), options);
}

std::string hpgl_cut_program(std::span<const Polylines> pieces, const CutOptions& options) {
  std::string program = hpgl_from_segments(knife_path(pieces, options).cuts());
  std::string head;
  if (options.velocity_cm_s > 0.0) append_command(head, "VS", options.velocity_cm_s);
  if (options.force_g > 0.0) append_command(head, "FS", options.force_g);
  // VS comes before FS, and both before the first stroke. With neither set, head is empty and the
  // program is unchanged.
  program.insert(FRAME_START.size(), head);
  return program;
}

std::string hpgl_cut_program(const PlacedPieces& placed, const CutOptions& options) {
  return hpgl_cut_program(piece_segments(placed), options);
}

}  // namespace vm::cutter
