// The current job: which kit, which of its pieces are selected, the loaded pieces with their
// applied scale and their nest on the roll. Never stored; empty at start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "cutter_core/geometry.h"
#include "cutter_core/nest.h"

namespace vm {

// A selected piece that loaded, with the scale applied to its geometry.
struct LoadedPiece {
  std::string name;
  std::string path;              // the SVG file used; "" for a flat-glass pane
  cutter::Polylines segments;    // inches, applied scale included
  double source_width_in = 0.0;  // size before scaling
  double source_height_in = 0.0;
  double width_in = 0.0;  // parsed size times the applied scale
  double height_in = 0.0;
  double scale_x = 1.0;
  double scale_y = 1.0;
  bool calibrated = false;
  bool founder_certified = false;
  bool catalog_certified = false;
  bool physical_units_explicit = false;
  std::string scale_status = "needs-calibration";
  std::optional<std::string> scale_reason;  // null in replies when absent
  std::string job_kind;                     // a flat-glass pane's kind; "" for kit pieces
};
using LoadedPieces = std::vector<LoadedPiece>;

// The last flat-glass job.
struct ArchJob {
  std::string kind = "residential";  // "residential", "commercial" or "architectural"
  double width_in = 36.0;
  double height_in = 48.0;
  int qty = 1;
  std::string label;
  // The start-up defaults are whole numbers in replies (36, 48); entered sizes are floats.
  bool entered = false;
};

struct Job {
  std::string kit_id;                // the selected kit; "" for none
  std::string vehicle;               // the kit's label, or the flat-glass job's label
  Json selected = Json::array();     // piece names as the shop gave them (a list, kept as given)
  LoadedPieces pieces;               // in kit order
  cutter::PlacedPieces placed;       // the nest, in placement order
  double used_in = 0.0;              // roll length the nest uses, margins included
  double roll_width_in = 40.0;       // width of the roll being nested on
  double margin_in = 0.5;            // nest margin; nothing changes it
  std::string job_mode = "vehicle";  // "vehicle" or "architectural"
  ArchJob arch_job;
  // Which nest lays the pieces: the standard one (the default) or the tight one. Kept for the
  // job; taken from the shop's `nest_mode` setting at start-up.
  cutter::NestMode nest_mode = cutter::NestMode::standard;
  double standard_used_in = 0.0;  // what the standard nest uses for the same pieces
  bool nest_adjusted = false;     // the nest was moved by hand since it was laid
};

// The job in memory (requires the state lock).
Job& current_job(const StateLock&);

// Nests the pieces on the job's roll width with its margin, by the job's nest mode, and stores
// `placed`, `used_in` and `standard_used_in` (a hand adjustment is dropped).
void nest_job(Job& job);

// The nest of `pieces` by `mode` (the standard nest, or the tight one).
cutter::NestResult nest_by_mode(const cutter::NestPieces& pieces, double roll_width_in,
                                double margin_in, cutter::NestMode mode);

// Names of the loaded pieces, in job order.
Json piece_names(const Job& job);

// The arch job as replies show it: kind, width_in, height_in, qty, label.
Json arch_job_json(const ArchJob& a);

}  // namespace vm
