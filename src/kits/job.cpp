#include "kits/job.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "cutter_core/svg_reader.h"
#include "kits/catalog.h"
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

Json loaded_piece(const std::string& name, const fs::path& path, const Json& kit_id,
                  const Json& piece, bool founder) {
  cutter::SvgPattern pattern = cutter::parse_svg(path);
  PatternStatus st = _pattern_status_parsed(kit_id, name, path, piece, founder, pattern);
  AppliedScale applied = applied_pattern_scale(st);
  cutter::Polylines segs = _scale_segments_xy(pattern.segments, applied.scale_x, applied.scale_y);
  return Json{{"name", name},
              {"path", path.string()},
              {"segments", polylines_json(segs)},
              {"source_width_in", st.source_width_in},
              {"source_height_in", st.source_height_in},
              {"width_in", st.source_width_in * applied.scale_x},
              {"height_in", st.source_height_in * applied.scale_y},
              {"scale_x", applied.scale_x},
              {"scale_y", applied.scale_y},
              {"calibrated", st.calibrated},
              {"founder_certified", st.founder_certified},
              {"catalog_certified", st.catalog_certified},
              {"physical_units_explicit", st.physical_units_explicit},
              {"scale_status", st.scale_status.empty() ? "needs-calibration" : st.scale_status},
              {"scale_reason", st.scale_reason}};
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

void load_kit(const Json& kit_id, const Json& selected) {
  Json& s = STATE();
  const std::string id = trim(as_text(kit_id));
  const Json* found = is_no_kit_id(id) ? nullptr : find_kit(id);
  if (found) check_kit(*found);
  s["job_mode"] = "vehicle";
  s["pieces"] = Json::array();
  if (!found) {
    clear_selected_kit();
    return;
  }
  const Json kit = *found;
  s["kit_id"] = kit["id"];
  s["vehicle"] = kit["label"];
  const bool founder = founder_regime();
  Json chosen;
  if (selected.is_null()) {
    Json names = Json::array();
    for (const auto& p : kit["pieces"]) names.push_back(p["name"]);
    chosen = typical_selected(names);
  } else {
    chosen = selection_list(selected);
  }
  s["selected"] = chosen;
  Json pieces = Json::array();
  for (const auto& piece : kit["pieces"]) {
    const std::string name = as_text(piece["name"]);
    if (!names_contain(chosen, name)) continue;
    try {
      fs::path path = resolve_svg(as_text(piece.value("svg", Json())));
      pieces.push_back(loaded_piece(name, path, kit["id"], piece, founder));
    } catch (const std::exception& e) {
      log_line("skip " + name + " " + e.what());
    }
  }
  s["pieces"] = std::move(pieces);
  nest();
}

Json clear_selected_kit() {
  Json& s = STATE();
  s["job_mode"] = "vehicle";
  s["kit_id"] = "";
  s["vehicle"] = "";
  s["pieces"] = Json::array();
  s["selected"] = Json::array();
  s["placed"] = Json::array();
  s["used"] = 0.0;
  nest();
  return nest_fields();
}

}  // namespace vm
