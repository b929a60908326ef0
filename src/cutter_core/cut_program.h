#pragma once
// The cut program of a nest with the shop's cutter controls applied, and the knife path it
// commands (for a preview of cuts and pen-up travel). Inches in roll coordinates; plotter units
// appear only in the encoder. Pure functions; safe from any thread.
//
// Steps, each only when its control is on (CutOptions):
//   1. the strokes are cleaned as the encoder cleans them (hpgl_from_segments);
//   2. optimize_order: the pieces and their strokes are put in cutting order (order_for_cutting);
//      otherwise they are cut in the order given, piece by piece;
//   3. weed_lines, weed_box: the weeding strokes follow the pieces (weeding_strokes);
//   4. overcut_in: every closed outline, weed box included, is cut on past its start
//      (add_overcut);
//   5. blade_offset_in: every stroke is compensated for the drag knife (compensate_blade_offset),
//      the blade's direction carried from one stroke to the next;
//   6. the program: "IN;SP1;PU;", then "VS<n>;" and "FS<n>;" when set, then each stroke as the
//      encoder writes it, then "SP0;".
// With every control off the program is exactly hpgl_from_segments of all strokes in order.

#include <span>
#include <string>
#include <vector>

#include "cutter_core/cut_options.h"
#include "cutter_core/geometry.h"
#include "cutter_core/nest.h"

namespace vm::cutter {

/// One move of the knife, inches.
struct KnifeMove {
  enum class Kind {
    travel,  ///< pen up, straight from points[0] to points[1]
    cut,     ///< pen down through every point
  };
  Kind kind = Kind::cut;
  Polyline points;
  friend bool operator==(const KnifeMove&, const KnifeMove&) = default;
};

/// The path the knife's axis follows through one cut program, in order. The knife starts at the
/// roll's start (0, 0); a travel move precedes every cut that does not start where the knife is
/// (within 1e-9 in, the encoder's same-point distance). A travel ends exactly on its cut's start.
struct KnifePath {
  std::vector<KnifeMove> moves;

  /// The cut strokes in order: what the encoder writes.
  Polylines cuts() const;
  /// Total length of the cut moves, inches.
  double cut_length() const;
  /// Total length of the travel moves, inches.
  double travel_length() const;
};

/// The knife path for the pieces (one list of polylines per placed piece, roll coordinates) with
/// the controls applied. Throws CutterError with the control's message when a control is out of
/// range (cut_options_error), and CutterError("Cut geometry has a coordinate the plotter cannot
/// reach.") when the path would have a point the encoder refuses.
KnifePath knife_path(std::span<const Polylines> pieces, const CutOptions& options);
KnifePath knife_path(const PlacedPieces& placed, const CutOptions& options);

/// The bytes of the cut program for the pieces with the controls applied: the encoder's output
/// for the knife path's cuts, with "VS<n>;" and "FS<n>;" after "IN;SP1;PU;" when set. Fails as
/// knife_path does; nothing is produced then.
std::string hpgl_cut_program(std::span<const Polylines> pieces, const CutOptions& options);
std::string hpgl_cut_program(const PlacedPieces& placed, const CutOptions& options);

}  // namespace vm::cutter
