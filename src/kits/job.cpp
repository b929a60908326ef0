/*
 * Turns a catalog kit and a selection of piece names into the current job, with scaled geometry
 * and a nest. A KitLoad carries the work from prepare_kit_load through read_kit_files to
 * finish_kit_load, which compares it with the catalog again before it touches the job. A broken
 * kit entry throws while the job is still unchanged, whereas a broken pattern file costs just its
 * own piece. The first and last steps need the state lock; the middle one works on the KitLoad
 * alone.
 */
#include "kits/job.h"

#include "app_shell/errors.h"
#include "core/crypto.h"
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

// An entry that is not a string never matches, so a number in the selection cannot choose a piece.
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

// The file must hold a parsed pattern, because it is dereferenced at once. A throw from here makes
// finish_kit_load skip this piece and go on.
LoadedPiece loaded_piece(const StateLock& lock, KitFile& file, const Json& kit_id, bool founder) {
  PatternStatus st = _pattern_status_parsed(lock, kit_id, file.name, file.path, file.piece, founder,
                                            *file.pattern);
  if (st.sha256 != file.sha256) {
    // The file changed after it was read: read it again, now under the lock.
    file.pattern = cutter::parse_svg(file.path);
    st = _pattern_status_parsed(lock, kit_id, file.name, file.path, file.piece, founder,
                                *file.pattern);
  }
  const cutter::SvgPattern& pattern = *file.pattern;
  AppliedScale applied = applied_pattern_scale(st);
  LoadedPiece lp;
  lp.name = file.name;
  lp.path = file.path.string();
  // Segments and sizes take the same factors, so the outline and its stated size agree: a source
  // width of 20 in with scale_x 1.5 gives width_in 30.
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

// The kit entry for the requested id, checked; null for none (requires the state lock).
Json current_kit_entry(const StateLock& lock, const Json& kit_id) {
  const std::string id = trim(as_text(kit_id));
  const Json* found = is_no_kit_id(id) ? nullptr : find_kit(lock, id);
  if (!found) return nullptr;
  check_kit(*found);
  return *found;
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
  // One side piece alone is not enough. "Center Front Rollup" and "Left Front Rollup" give one
  // side, so `fronts` is returned with both; adding "Right Front Rollup" makes two sides, and
  // those two are returned instead. With no match the result is an empty list.
  if (sides.size() >= 2) return Json::array({sides[0], sides[1]});
  return fronts;
}

KitLoad prepare_kit_load(const StateLock& lock, const Json& kit_id, const Json& selected) {
  KitLoad load;
  load.kit_id = kit_id;
  load.selected = selected;
  load.kit = current_kit_entry(lock, kit_id);
  if (load.kit.is_null()) return load;
  load.founder = founder_regime(lock);
  const Json& kit = load.kit;
  // Null asks for the typical selection, while an empty list is a real choice and loads no pieces.
  if (selected.is_null()) {
    Json names = Json::array();
    for (const auto& p : kit["pieces"]) names.push_back(p["name"]);
    load.chosen = typical_selected(names);
  } else {
    load.chosen = selection_list(selected);
  }
  // Walking the kit rather than the selection gives kit order and drops chosen names the kit does
  // not have.
  for (const auto& piece : kit["pieces"]) {
    std::string name = as_text(piece["name"]);
    if (!names_contain(load.chosen, name)) continue;
    KitFile f;
    f.name = std::move(name);
    f.piece = piece;
    load.files.push_back(std::move(f));
  }
  return load;
}

void read_kit_files(KitLoad& load) {
  for (KitFile& f : load.files) {
    try {
      f.path = resolve_svg(as_text(f.piece.value("svg", Json())));
      std::optional<std::string> bytes = read_file(f.path);
      if (!bytes) {
        // Unreadable: the reader gives the reason (and the file may have come back since).
        f.pattern = cutter::parse_svg(f.path);
        // sha256 stays empty here, so it cannot match a real hash in loaded_piece, and the file is
        // then parsed again under the lock.
        continue;
      }
      f.sha256 = sha256_hex(*bytes);
      f.pattern = cutter::parse_svg_text(*bytes);
    } catch (const std::exception& e) {
      // An empty pattern is the sign of failure that finish_kit_load tests; it then reports the
      // saved error.
      f.pattern.reset();
      f.error = e.what();
    }
  }
}

void finish_kit_load(const StateLock& lock, KitLoad&& load, bool defer_tight) {
  Json kit = current_kit_entry(lock, load.kit_id);
  // Compares the whole entry, so an edited label or piece also counts as a change. The regime does
  // not matter when no kit is found, since nothing gets scaled.
  if (kit != load.kit || (!kit.is_null() && founder_regime(lock) != load.founder)) {
    // The catalog changed since the files were read: load from the catalog as it is now.
    load = prepare_kit_load(lock, load.kit_id, load.selected);
    read_kit_files(load);
  }
  if (load.kit.is_null()) {
    clear_selected_kit(lock);
    return;
  }
  // Built apart from the job, so the job keeps its old pieces until the new list is complete.
  LoadedPieces pieces;
  for (KitFile& f : load.files) {
    try {
      // Rethrown so that a read failure and a scaling failure end in the same "skip" line.
      if (!f.pattern) throw std::runtime_error(f.error);
      pieces.push_back(loaded_piece(lock, f, load.kit["id"], load.founder));
    } catch (const std::exception& e) {
      log_line("skip " + f.name + " " + e.what());
    }
  }
  Job& job = current_job(lock);
  job.job_mode = "vehicle";
  job.kit_id = as_text(load.kit["id"]);
  job.vehicle = as_text(load.kit["label"]);
  // The selection keeps the names of skipped pieces, so `selected` can be longer than `pieces` and
  // a later reload tries them again.
  job.selected = std::move(load.chosen);
  job.pieces = std::move(pieces);
  if (defer_tight) {
    nest_standard_for_now(lock);  // the caller lays the tight nest (nest_tight_released)
    return;
  }
  nest_job(job);
}

void load_kit(const StateLock& lock, const Json& kit_id, const Json& selected) {
  KitLoad load = prepare_kit_load(lock, kit_id, selected);
  read_kit_files(load);
  finish_kit_load(lock, std::move(load));
}

void reload_current_kit(const StateLock& lock) {
  const Job& job = current_job(lock);
  // Copies, because the load overwrites the job's own fields. An empty kit id leads to
  // clear_selected_kit.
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
  // Run on the emptied job so that its nest results match. Roll width, nest mode and arch_job are
  // not reset here.
  nest_job(job);
  return nest_fields(lock);
}

}  // namespace vm
