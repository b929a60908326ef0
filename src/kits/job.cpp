#include "kits/job.h"

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "cutter_core/svg_reader.h"
#include "kits/catalog.h"
#include "kits/job_state.h"
#include "kits/nest_fields.h"
#include "kits/resolve_svg.h"
#include "pattern_scale/pattern_status.h"

namespace vm {
namespace {

bool names_contain(const Json& list, const std::string& name) {
  if (!list.is_array()) return false;
  for (const auto& n : list)
    if (n.is_string() && n.get_ref<const std::string&>() == name) return true;
  return false;
}

// A selection as the shop gave it: a list stays a list; a single name becomes a one-name list.
Json selection_list(const Json& selected) {
  if (selected.is_array()) return selected;
  if (selected.is_string()) return Json::array({selected});
  return Json::array();
}

// The kit's shape must hold before the job changes, so a broken entry leaves the job as it was.
void check_kit(const Json& kit) {
  if (!kit.contains("label") || kit["label"].is_null())
    throw UserError("Kit " + as_text(kit["id"]) + " has no label.");
  if (!kit.contains("pieces") || !kit["pieces"].is_array())
    throw UserError("Kit " + as_text(kit["id"]) + " has no pieces.");
  for (const auto& p : kit["pieces"])
    if (!p.is_object() || !p.contains("name") || p["name"].is_null())
      throw UserError("A piece of kit " + as_text(kit["id"]) + " has no name.");
}

LoadedPiece loaded_piece(const StateLock& lock, const std::string& name, const fs::path& path,
                         const Json& kit_id, const Json& piece, bool founder) {
  cutter::SvgPattern pattern = cutter::parse_svg(path);
  PatternStatus st = _pattern_status_parsed(lock, kit_id, name, path, piece, founder, pattern);
  AppliedScale applied = applied_pattern_scale(st);
  LoadedPiece lp;
  lp.name = name;
  lp.path = path.string();
  lp.segments = _scale_segments_xy(pattern.segments, applied.scale_x, applied.scale_y);
  lp.source_width_in = st.source_width_in;
  lp.source_height_in = st.source_height_in;
  lp.width_in = st.source_width_in * applied.scale_x;
  lp.height_in = st.source_height_in * applied.scale_y;
  lp.scale_x = applied.scale_x;
  lp.scale_y = applied.scale_y;
  lp.calibrated = st.calibrated;
  lp.founder_certified = st.founder_certified;
  lp.catalog_certified = st.catalog_certified;
  lp.physical_units_explicit = st.physical_units_explicit;
  lp.scale_status = st.scale_status.empty() ? "needs-calibration" : st.scale_status;
  if (st.scale_reason.is_string()) lp.scale_reason = st.scale_reason.get<std::string>();
  return lp;
}

}  // namespace

bool is_no_kit_id(const std::string& kit_id) {
  return kit_id.empty() || kit_id == "__clear__" || kit_id == "__none__" || kit_id == "__empty__";
}

Json typical_selected(const Json& names) {
  Json sides = Json::array();
  Json fronts = Json::array();
  if (names.is_array()) {
    for (const auto& n : names) {
      std::string up = upper(as_text(n));
      if (up.starts_with("LEFT FRONT ROLLUP") || up.starts_with("RIGHT FRONT ROLLUP"))
        sides.push_back(n);
      if (up.find("FRONT ROLLUP") != std::string::npos && fronts.size() < 2) fronts.push_back(n);
    }
  }
  if (sides.size() >= 2) return Json::array({sides[0], sides[1]});
  return fronts;
}

void load_kit(const StateLock& lock, const Json& kit_id, const Json& selected) {
  const std::string id = trim(as_text(kit_id));
  const Json* found = is_no_kit_id(id) ? nullptr : find_kit(lock, id);
  if (found) check_kit(*found);
  if (!found) {
    clear_selected_kit(lock);
    return;
  }
  const Json kit = *found;
  const bool founder = founder_regime(lock);
  Json chosen;
  if (selected.is_null()) {
    Json names = Json::array();
    for (const auto& p : kit["pieces"]) names.push_back(p["name"]);
    chosen = typical_selected(names);
  } else {
    chosen = selection_list(selected);
  }
  LoadedPieces pieces;
  for (const auto& piece : kit["pieces"]) {
    const std::string name = as_text(piece["name"]);
    if (!names_contain(chosen, name)) continue;
    try {
      fs::path path = resolve_svg(as_text(piece.value("svg", Json())));
      pieces.push_back(loaded_piece(lock, name, path, kit["id"], piece, founder));
    } catch (const std::exception& e) {
      log_line("skip " + name + " " + e.what());
    }
  }
  Job& job = current_job(lock);
  job.job_mode = "vehicle";
  job.kit_id = as_text(kit["id"]);
  job.vehicle = as_text(kit["label"]);
  job.selected = std::move(chosen);
  job.pieces = std::move(pieces);
  nest_job(job);
}

void reload_current_kit(const StateLock& lock) {
  const Job& job = current_job(lock);
  const Json kit_id = job.kit_id;
  const Json selected = job.selected;
  load_kit(lock, kit_id, selected);
}

Json clear_selected_kit(const StateLock& lock) {
  Job& job = current_job(lock);
  job.job_mode = "vehicle";
  job.kit_id.clear();
  job.vehicle.clear();
  job.pieces.clear();
  job.selected = Json::array();
  job.placed.clear();
  job.used_in = 0.0;
  nest_job(job);
  return nest_fields(lock);
}

}  // namespace vm
