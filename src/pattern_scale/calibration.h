// Shop calibrations: the real size a shop measured for a pattern piece, bound to the file's
// SHA-256, kept in `pattern_calibrations.json` (in memory: pattern_calibrations(), keyed by
// pattern key). A calibration whose digest no longer matches its file is kept but not used.
#pragma once

#include <filesystem>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// One calibration record. Field order is the store's and the replies'.
struct PatternCalibration {
  std::string sha256;
  double scale_x = 1.0;
  double scale_y = 1.0;
  double target_width_in = 0.0;
  double target_height_in = 0.0;
  double source_width_in = 0.0;
  double source_height_in = 0.0;
  std::string scale_mode = "uniform";  // "uniform" or "xy"
  std::string source = "shop-local";   // "shop-local", or "shop-local-filename-label" for labels
  std::string updated;                 // local ISO time; empty (and left out) for labels

  Json to_json() const;
};

// The calibration records by pattern key, as stored (requires the state lock).
Json& pattern_calibrations(const StateLock&);

// "kit id::piece name", both as text and trimmed.
std::string _pattern_key(const Json& kit_id, const Json& piece_name);

// SHA-256 of the file's bytes as 64 lower-case hex digits; "" when the file cannot be read.
std::string _file_sha256(const std::filesystem::path& path);

// Start-up: the built-in store beside the program merged key by key with the shop's copy in
// the data folder (the shop's record wins whole); a missing or non-object file counts empty
// (requires the state lock).
void load_pattern_calibrations(const StateLock&);

// Writes the calibrations whole to the data folder, with a final newline
// (requires the state lock). Throws on a failed write.
void save_pattern_calibrations(const StateLock&);

// The calibration from a real size the shop measured (inches, both above 0) for the file:
// scale = target / parsed size, uniform unless the aspect ratios differ by more than 0.5 %.
// Throws UserError("Pattern has no measurable geometry.") for a file without width or height,
// and the reader's errors for a file that does not parse.
PatternCalibration measured_calibration(const std::filesystem::path& path, double target_width_in,
                                        double target_height_in);

// Stores the record under the pattern key, replacing any earlier one, and saves the store
// (requires the state lock).
void store_pattern_calibration(const StateLock&, const std::string& key, const Json& record);

// Removes the record under the key when present and saves the store (requires the state lock).
void remove_pattern_calibration(const StateLock&, const std::string& key);

}  // namespace vm
