#include "kits/nest_fields.h"

#include "app_shell/state.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/nest.h"

#include <algorithm>
#include <limits>

namespace vm {
namespace {

std::vector<std::function<void(Json&)>>& extensions() {
  static std::vector<std::function<void(Json&)>> list;
  return list;
}

cutter::Polylines polylines_from_json(const Json& segs) {
  cutter::Polylines out;
  if (!segs.is_array()) return out;
  out.reserve(segs.size());
  for (const auto& line : segs) {
    if (!line.is_array()) continue;
    cutter::Polyline pl;
    pl.reserve(line.size());
    for (const auto& pt : line) {
      if (!pt.is_array() || pt.size() < 2) continue;
      pl.push_back({_num(pt[0]), _num(pt[1])});
    }
    out.push_back(std::move(pl));
  }
  return out;
}

double setting_or(const char* key, double fallback) {
  double v = _num(STATE().value(key, Json()), fallback);
  return v == 0.0 ? fallback : v;
}

}  // namespace

Json polylines_json(const cutter::Polylines& segs) {
  Json out = Json::array();
  for (const auto& line : segs) {
    Json l = Json::array();
    for (const auto& p : line) l.push_back(Json::array({p.x, p.y}));
    out.push_back(std::move(l));
  }
  return out;
}

const std::vector<std::string>& nest_field_order() {
  static const std::vector<std::string> order = {
      "used",     "placed", "roll_width",     "job_cost",      "inventory",      "rolls",
      "active_roll", "selected", "pieces", "pattern_status", "nest_overflow", "overflow_pieces"};
  return order;
}

void nest() {
  Json& s = STATE();
  cutter::NestPieces pieces;
  for (const auto& p : s["pieces"]) {
    if (!p.is_object()) continue;
    pieces.push_back({as_text(p.value("name", Json())), polylines_from_json(p.value("segments", Json()))});
  }
  const double roll_width = _num(s.value("roll_width", Json()), 40.0);
  const double margin = _num(s.value("margin", Json()), 0.5);
  cutter::NestResult result = cutter::nest_aabb(pieces, roll_width, margin);
  Json placed = Json::array();
  for (const auto& pp : result.placed) {
    placed.push_back(Json{{"name", pp.name},
                          {"rotation", pp.rotation},
                          {"segments", polylines_json(pp.segments)},
                          {"w", pp.w},
                          {"h", pp.h},
                          {"sill", std::string(cutter::sill_text(pp.sill))}});
  }
  s["placed"] = std::move(placed);
  s["used"] = result.used;
}

Json segs_json(const Json& placed) {
  Json out = Json::array();
  if (!placed.is_array()) return out;
  for (const auto& p : placed) {
    if (!p.is_object()) continue;
    out.push_back(Json{{"name", p.value("name", Json(""))},
                       {"rotation", p.value("rotation", Json(0))},
                       {"w", p.value("w", Json(0.0))},
                       {"h", p.value("h", Json(0.0))},
                       {"segments", p.value("segments", Json::array())},
                       {"sill", p.value("sill", Json("factory-A"))}});
  }
  return out;
}

Json _nest_overflow_pieces() {
  const Json& s = STATE();
  const double roll_width = setting_or("roll_width", 40.0);
  const double margin = setting_or("margin", 0.5);
  const double usable = std::max(0.0, roll_width - 2.0 * margin);
  Json names = Json::array();
  auto add = [&](const std::string& n) {
    for (const auto& e : names)
      if (e == n) return;
    names.push_back(n);
  };
  const Json placed = s.value("placed", Json::array());
  if (!placed.is_array()) return names;
  for (const auto& p : placed) {
    if (!p.is_object()) continue;
    std::string name = as_text(p.value("name", Json()));
    if (name.empty()) name = "piece";
    bool any = false;
    double y1 = std::numeric_limits<double>::infinity();
    double y2 = -std::numeric_limits<double>::infinity();
    for (const auto& line : p.value("segments", Json::array())) {
      if (!line.is_array()) continue;
      for (const auto& pt : line) {
        if (!pt.is_array() || pt.size() < 2) continue;
        const double y = _num(pt[1]);
        y1 = std::min(y1, y);
        y2 = std::max(y2, y);
        any = true;
      }
    }
    if (!any) continue;
    const double h = _num(p.value("h", Json()), 0.0);
    if (h > usable + 1e-6 || y2 - y1 > usable + 0.001 || y2 > roll_width + 0.001 || y1 < -0.001)
      add(name);
  }
  return names;
}

Json pattern_status_rows() {
  static const char* keys[] = {"name",           "source_width_in",  "source_height_in",
                               "width_in",       "height_in",        "scale_x",
                               "scale_y",        "calibrated",       "founder_certified",
                               "catalog_certified", "physical_units_explicit", "scale_status",
                               "scale_reason"};
  Json rows = Json::array();
  for (const auto& p : STATE()["pieces"]) {
    Json row = Json::object();
    for (const char* k : keys)
      row[k] = p.is_object() && p.contains(k) ? p[k] : Json();
    rows.push_back(std::move(row));
  }
  return rows;
}

Json nest_fields() {
  const Json& s = STATE();
  Json names = Json::array();
  for (const auto& p : s["pieces"]) names.push_back(p.is_object() ? p.value("name", Json("")) : p);
  Json overflow = _nest_overflow_pieces();
  Json fields = Json::object();
  fields["used"] = s.value("used", Json(0.0));
  fields["placed"] = segs_json(s.value("placed", Json::array()));
  fields["roll_width"] = s.value("roll_width", Json(40.0));
  fields["selected"] = s.value("selected", Json::array());
  fields["pieces"] = std::move(names);
  fields["pattern_status"] = pattern_status_rows();
  fields["nest_overflow"] = !overflow.empty();
  fields["overflow_pieces"] = std::move(overflow);
  for (const auto& ext : extensions()) ext(fields);
  Json ordered = Json::object();
  for (const auto& k : nest_field_order())
    if (fields.contains(k)) ordered[k] = std::move(fields[k]);
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (!ordered.contains(it.key())) ordered[it.key()] = std::move(it.value());
  return ordered;
}

void add_nest_fields_extension(std::function<void(Json& fields)> fn) {
  extensions().push_back(std::move(fn));
}

}  // namespace vm
