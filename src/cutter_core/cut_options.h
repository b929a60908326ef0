#pragma once
// The shop's cutter controls for one cut program. Every control is off at its zero value, and a
// program cut with every control off is byte for byte the plain encoder's (hpgl_from_segments).

#include <string>

namespace vm::cutter {

/// Largest blade offset accepted, inches (drag knives are typically 0.010 to 0.020 in; 45° and
/// 60° blades of pro cutters stay well below 0.05).
inline constexpr double BLADE_OFFSET_MAX_IN = 0.05;
/// Largest overcut accepted, inches.
inline constexpr double OVERCUT_MAX_IN = 0.1;
/// Cutting speed range, cm/s, whole numbers (hobby cutters reach about 30, pro cutters 60 to 100).
inline constexpr int VELOCITY_MIN_CM_S = 1;
inline constexpr int VELOCITY_MAX_CM_S = 100;
/// Knife force range, grams, whole numbers (hobby cutters reach about 250, pro cutters 600 to
/// 1000 for thick paint protection film).
inline constexpr int FORCE_MIN_G = 1;
inline constexpr int FORCE_MAX_G = 1000;

/// Cutter controls. 0 or false is off, the default.
struct CutOptions {
  /// Drag-knife blade offset, inches (0 to BLADE_OFFSET_MAX_IN): the distance the blade's tip
  /// trails behind the holder's axis. The knife path is compensated so corners come out sharp.
  double blade_offset_in = 0.0;
  /// Overcut, inches (0 to OVERCUT_MAX_IN): each closed outline is cut this far past its start,
  /// so the film separates cleanly where the cut closes.
  double overcut_in = 0.0;
  /// Cutting speed, cm/s (0, or a whole number from VELOCITY_MIN_CM_S to VELOCITY_MAX_CM_S):
  /// written once as "VS<n>;" at the start of the program. 0 leaves the cutter's own speed.
  double velocity_cm_s = 0.0;
  /// Knife force, grams (0, or a whole number from FORCE_MIN_G to FORCE_MAX_G): written once as
  /// "FS<n>;" at the start of the program. 0 leaves the cutter's own force.
  double force_g = 0.0;
  /// A weed box around the whole nest, cut after the pieces.
  bool weed_box = false;
  /// Weed lines across the roll in the gaps between pieces along the feed, cut after the pieces.
  bool weed_lines = false;
  /// Pieces in the order that keeps pen-up travel short without going back along the feed, and
  /// within a piece inner outlines before outer ones (see order_for_cutting).
  bool optimize_order = false;

  friend bool operator==(const CutOptions&, const CutOptions&) = default;
};

/// The message for the first control outside its range, or "" when all are valid. Non-finite
/// values are outside every range. The messages name the range:
///   "Blade offset must be from 0 to 0.05 in."
///   "Overcut must be from 0 to 0.1 in."
///   "Cutting speed must be 0 (the cutter's own) or a whole number from 1 to 100 cm/s."
///   "Knife force must be 0 (the cutter's own) or a whole number from 1 to 1000 g."
std::string cut_options_error(const CutOptions& options);

/// Throws CutterError(cut_options_error(options)) when a control is outside its range.
void check_cut_options(const CutOptions& options);

}  // namespace vm::cutter
