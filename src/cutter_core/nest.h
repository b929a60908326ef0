#pragma once
// Roll nesting: lays the pieces of one job across a film roll so each piece's straightest long
// edge (the sill of a window) lies on a factory edge of the roll wherever possible.
// Frame: X along the roll (feed direction), Y across it; factory edges at Y = 0 and
// Y = roll width. All lengths are inches. Pure functions; safe from any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cutter_core/geometry.h"

namespace vm::cutter {

inline constexpr double NEST_DEFAULT_MARGIN = 0.5;  ///< inches
inline constexpr double NEST_PIECE_GAP = 0.125;     ///< inches across the roll between pieces
inline constexpr double SILL_BAND = 0.2;            ///< inches from the extreme Y
/// The tight nest computes in whole units of 1/1000 in (integer coordinates, one fixed scale).
inline constexpr double NEST_UNITS_PER_INCH = 1000.0;
/// Above this many pieces the tight nest gives the standard nest (its search grows with the
/// square of the count; a vehicle kit has a few dozen pieces at most).
inline constexpr std::size_t NEST_TIGHT_MAX_PIECES = 200;

/// Where a placed piece's sill lies.
enum class Sill {
  factory_a,  ///< on the near factory edge (Y = margin)
  factory_b,  ///< turned over onto the far factory edge
  inner,      ///< between other pieces
};

/// "factory-A", "factory-B" or "inner".
std::string_view sill_text(Sill sill);

/// Which nest laid the pieces.
enum class NestMode {
  standard,  ///< slices of bounding boxes across the roll (nest_aabb)
  tight,     ///< true outlines packed along the roll (nest_tight)
};

/// "standard" or "tight".
std::string_view nest_mode_text(NestMode mode);

/// "tight" (exactly) is the tight nest; any other text is the standard nest.
NestMode nest_mode_from_text(std::string_view text);

/// One piece to nest: its name and its geometry as read (inches).
struct NestPiece {
  std::string name;
  Polylines segments;
};
using NestPieces = std::vector<NestPiece>;

/// A nested piece.
struct PlacedPiece {
  std::string name;
  int rotation = 0;    ///< 0, 90, 180 or 270 degrees applied about its bounding-box centre
  Polylines segments;  ///< placed geometry in roll coordinates, inches
  double w = 0.0;      ///< extent along the roll, inches
  double h = 0.0;      ///< extent across the roll, inches
  Sill sill = Sill::factory_a;
  /// True when the piece's sill must stay on a factory edge (the standard nest puts it there);
  /// a hand adjustment may then slide it or move it to the other edge, never turn it.
  bool sill_required = true;
};
using PlacedPieces = std::vector<PlacedPiece>;

/// A whole nest.
struct NestResult {
  PlacedPieces placed;  ///< one per input piece, in placement order
  double used = 0.0;    ///< film used along the roll, inches, margins included; 0 for no piece
  NestMode mode = NestMode::standard;  ///< the nest that laid `placed`
  double standard_used = 0.0;  ///< what the standard nest uses for the same pieces, inches
};

/// A piece turned so its best edge lies at the smallest Y.
struct OrientedPiece {
  Polylines segments;  ///< smallest x and y are 0
  int rotation = 0;    ///< 0, 90, 180 or 270
  double w = 0.0;      ///< extent along X, inches
  double h = 0.0;      ///< extent along Y, inches
};

/// Roughness and length of the points lying near a line Y = yref.
struct EdgeFit {
  double roughness = 99.0;  ///< RMS of the edge points' Y about their mean, inches
  double length = 0.0;      ///< largest minus smallest X of the edge points, inches
  /// length − 8 × roughness.
  double score() const { return length - 8.0 * roughness; }
};

/// Nests the pieces on a roll `roll_width` wide with `margin` kept at both factory edges and
/// between slices along the roll. Slices are filled across the width first: each piece goes to
/// the near edge, turned over to the far edge, or to the first inner gap that keeps 0.125 in to
/// its neighbours. A piece too wide for the usable width even after a quarter turn is placed
/// alone at the near margin, after the others, and sticks out (the caller reports overflow).
/// Throws CutterError("No geometry.") for a piece without any point.
NestResult nest_factory_edge(const NestPieces& pieces, double roll_width,
                             double margin = NEST_DEFAULT_MARGIN);

/// The application's entry: nest_factory_edge under its older name.
NestResult nest_aabb(const NestPieces& pieces, double roll_width,
                     double margin = NEST_DEFAULT_MARGIN);

/// The tight nest: packs the pieces' true outlines along the roll instead of their boxes.
/// - Every piece that nest_aabb puts on a factory edge ("factory-A" or "factory-B") lies here
///   with the same edge on a factory edge too: as nest_aabb orients it with that edge on the
///   near edge (Y = margin, "factory-A"), or turned over onto the far edge (largest Y = roll
///   width − margin, "factory-B"). Pieces nest_aabb puts "inner" may lie anywhere, turned by
///   any quarter turn; `sill` still tells where their edge ended up.
/// - No two outlines come closer than NEST_PIECE_GAP (0.125 in); every outline lies within the
///   margins across the roll and starts at least `margin` into it; pieces turn by quarter turns
///   about their box centre only and are never mirrored (film has a face side).
/// - A piece that fits the usable width in no allowed way is laid as nest_aabb lays it: alone at
///   the near margin after all the others, sticking out (the caller reports the overflow).
/// - The result is never longer than nest_aabb's: when the tight nest is not shorter, or cannot
///   run (more than NEST_TIGHT_MAX_PIECES pieces, a roll no wider than the margins, a point
///   that is not finite or lies beyond 10^9 in, a piece or roll over 10,000 in), the result is
///   nest_aabb's with mode standard.
/// - `placed` is in roll order (by smallest X, then smallest Y); `used` is the largest X of any
///   piece plus the margin; `standard_used` is nest_aabb's `used` for the same pieces.
/// - The same input gives the same output: the search is seeded and measures its effort by the
///   work done, never by the clock. About 60 ms for 20 pieces on one core (bench_nest_tight).
/// Throws CutterError("No geometry.") for a piece without any point, as nest_aabb does.
NestResult nest_tight(const NestPieces& pieces, double roll_width,
                      double margin = NEST_DEFAULT_MARGIN);

/// nest_factory_edge that also gives, for each placed piece in order, the index of its input
/// piece (the tight nest reads from it which pieces belong on a factory edge).
NestResult _nest_factory_edge_indexed(const NestPieces& pieces, double roll_width, double margin,
                                      std::vector<std::size_t>& input_index);

/// The piece turned by 0, 90, 180 or 270 degrees so that its best-scoring edge lies at the
/// smallest Y (ties keep the earlier turn, so a piece without a scoring edge keeps 0).
/// Throws CutterError("No geometry.") when there is no point.
OrientedPiece orient_sill_to_min_y(const Polylines& segs);

/// Turns the piece by `deg` degrees about the centre of its bounding box and shifts it so its
/// smallest x and y are 0. Throws CutterError("No geometry.") when there is no point.
Polylines rotate_piece(const Polylines& segs, double deg);

/// Scales by pct/100, turns by rotation_deg about the centre of the scaled bounding box when
/// |rotation_deg| > 1e-9 (floating-point cosine and sine, quarter turns included), then shifts so
/// the smallest x is ox and the smallest y is oy. Throws CutterError("No geometry.") when there
/// is no point.
Polylines transform_segments(const Polylines& segs, double pct, double ox, double oy,
                             double rotation_deg);

/// Roughness and length of the points within `band` of the line Y = yref; fewer than 4 such
/// points give roughness 99.0 and length 0.0.
EdgeFit _edge_rms(std::span<const Point> pts, double yref, double band = SILL_BAND);

}  // namespace vm::cutter
