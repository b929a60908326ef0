#pragma once
// Hand adjustment of a nest: one piece slid along (or, without a required sill, across) the
// roll, moved to the other factory edge, or turned a quarter turn. The move is checked against
// the other pieces and the margins and refused in words when it does not fit. Inches, the frame
// of nest.h. Pure functions; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>

#include "cutter_core/nest.h"

namespace vm::cutter {

enum class NestMoveKind {
  slide,         ///< to a new smallest X (and smallest Y, for a piece without a required sill)
  other_edge,    ///< turned over onto the other factory edge, its smallest X kept
  quarter_turn,  ///< turned by 90 degrees about its bounding-box centre
};

struct NestMove {
  std::size_t index = 0;  ///< the piece, by its place in the nest
  NestMoveKind kind = NestMoveKind::slide;
  double x = 0.0;           ///< slide: the new smallest X, inches
  std::optional<double> y;  ///< slide: the new smallest Y, inches; none keeps it
};

struct NestAdjustment {
  bool ok = false;
  std::string refusal;  ///< why the move was refused, for the technician; empty when ok
  PlacedPieces placed;  ///< the nest after the move (unchanged when refused)
  double used = 0.0;    ///< largest X of any piece plus the margin, inches
};

/// The film a nest uses: the largest X of any piece plus the margin; 0 for no piece.
double nest_used_length(const PlacedPieces& placed, double margin);

/// The smallest distance between the cut lines of two pieces, inches; 0 when a point of one lies
/// inside a closed outline of the other. Distances beyond `reach` are reported as `reach`.
double outline_distance(const Polylines& a, const Polylines& b, double reach);

/// Makes the move when the moved piece then keeps NEST_PIECE_GAP to every other outline and lies
/// within the margins (at least `margin` from both factory edges and from the start of the
/// roll); else refuses it, naming the piece and the reason. A piece whose sill must stay on a
/// factory edge keeps its Y when slid and is never turned.
NestAdjustment adjust_nest(const PlacedPieces& placed, const NestMove& move, double roll_width,
                           double margin = NEST_DEFAULT_MARGIN);

}  // namespace vm::cutter
