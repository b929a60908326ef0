// The scale verdict of one pattern piece and the rule that applies a scale when a kit loads.
//
// Scale sources, tried in order: a shop calibration whose digest matches the file, valid
// published metadata, a size label in the piece's name or file name, none. In the
// "founder-v1" regime only published metadata counts. Nothing is cached: statuses are
// recomputed on every kit load and status request.
#pragma once

#include <filesystem>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "cutter_core/geometry.h"
#include "cutter_core/svg_reader.h"

namespace vm {

// The scale chosen for a piece. `source`: "shop-local", "founder", "catalog-certified",
// "founder-certification-invalid" or "none"; `record` the calibration or metadata that gave
// the scale (null for "none").
struct ScaleChoice {
  double scale_x = 1.0;
  double scale_y = 1.0;
  Json record;
  std::string source = "none";
};

// A piece's scale verdict. Status words: "shop-calibrated", "founder-certified",
// "certified-source-geometry", "founder-certification-invalid", "verified-source-units",
// "needs-calibration".
struct PatternStatus {
  std::string key;
  std::string name;
  std::string kit_id;
  double source_width_in = 0.0;  // parsed size, inches
  double source_height_in = 0.0;
  double width_in = 0.0;  // parsed size times the chosen scale
  double height_in = 0.0;
  double scale_x = 1.0;
  double scale_y = 1.0;
  bool calibrated = false;
  bool founder_certified = false;
  bool catalog_certified = false;
  bool physical_units_explicit = false;
  std::string scale_status;
  Json scale_reason;  // text or null
  std::string sha256;

  Json to_json() const;
};

// Chooses the scale of a piece (reads the shop calibrations under the held lock). `piece` is
// the catalog's KitPiece (for its metadata). Never throws: failures give 1.0 x 1.0.
ScaleChoice _pattern_scale_for(const StateLock& lock, const Json& kit_id,
                               const std::string& piece_name, const std::filesystem::path& path,
                               const Json& piece, bool require_founder);

// The status of a piece (reads the shop calibrations under the held lock). Throws when the
// file cannot be parsed.
PatternStatus _pattern_status(const StateLock& lock, const Json& kit_id,
                              const std::string& piece_name, const std::filesystem::path& path,
                              const Json& piece, bool require_founder);

// The same over a file already parsed (`pattern` read from `path`), so a kit load reads each
// file once.
PatternStatus _pattern_status_parsed(const StateLock& lock, const Json& kit_id,
                                     const std::string& piece_name,
                                     const std::filesystem::path& path, const Json& piece,
                                     bool require_founder, const cutter::SvgPattern& pattern);

// The factors a kit load applies for a status: the status's scale when trusted and not
// shrinking, else 1.0 x 1.0 (with a "[cut-engine-lock]" line when a scale was set aside).
struct AppliedScale {
  double scale_x = 1.0;
  double scale_y = 1.0;
};
AppliedScale applied_pattern_scale(const PatternStatus& status);

// Every x times sx and every y times sy; the geometry unchanged when both lie within 1e-12 of 1.
cutter::Polylines _scale_segments_xy(const cutter::Polylines& segs, double sx, double sy);

}  // namespace vm
