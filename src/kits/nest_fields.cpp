#include "kits/nest_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app_shell/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/nest.h"

namespace vm {
namespace {

std::vector<std::function<void(const StateLock&, Json&)>>& extensions() {
  static std::vector<std::function<void(const StateLock&, Json&)>> list;
  return list;
}

StateSlot<Job> g_job;

// A width or margin for the overflow check: the fallback when 0.
double or_fallback(double v, double fallback) { return v == 0.0 ? fallback : v; }

}  // namespace

Job& current_job(const StateLock& lock) { return g_job.get(lock); }

void nest_job(Job& job) {
  cutter::NestPieces pieces;
  pieces.reserve(job.pieces.size());
  for (const auto& p : job.pieces) pieces.push_back({p.name, p.segments});
  cutter::NestResult result = cutter::nest_aabb(pieces, job.roll_width_in, job.margin_in);
  job.placed = std::move(result.placed);
  job.used_in = result.used;
}

Json piece_names(const Job& job) {
  Json names = Json::array();
  for (const auto& p : job.pieces) names.push_back(p.name);
  return names;
}

Json arch_job_json(const ArchJob& a) {
  Json width = a.entered ? Json(a.width_in) : Json(static_cast<long long>(a.width_in));
  Json height = a.entered ? Json(a.height_in) : Json(static_cast<long long>(a.height_in));
  return Json{{"kind", a.kind},
              {"width_in", width},
              {"height_in", height},
              {"qty", a.qty},
              {"label", a.label}};
}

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
      "used",      "placed",         "roll_width",    "job_cost",
      "inventory", "rolls",          "active_roll",   "selected",
      "pieces",    "pattern_status", "nest_overflow", "overflow_pieces"};
  return order;
}

void nest(const StateLock& lock) { nest_job(current_job(lock)); }

void set_roll_width(const StateLock& lock, double roll_width_in) {
  // A roll of no width cannot hold a piece, and the overflow check would then judge the nest
  // against the 40-in default instead.
  if (!positive_size(roll_width_in)) throw UserError("Roll width must be more than 0 inches.");
  Job& job = current_job(lock);
  job.roll_width_in = roll_width_in;
  nest_job(job);
}

Json segs_json(const cutter::PlacedPieces& placed) {
  Json out = Json::array();
  for (const auto& p : placed) {
    out.push_back(Json{{"name", p.name},
                       {"rotation", p.rotation},
                       {"w", p.w},
                       {"h", p.h},
                       {"segments", polylines_json(p.segments)},
                       {"sill", std::string(cutter::sill_text(p.sill))}});
  }
  return out;
}

Json _nest_overflow_pieces(const Job& job) {
  const double roll_width = or_fallback(job.roll_width_in, 40.0);
  const double margin = or_fallback(job.margin_in, 0.5);
  const double usable = std::max(0.0, roll_width - 2.0 * margin);
  Json names = Json::array();
  auto add = [&](const std::string& n) {
    for (const auto& e : names)
      if (e == n) return;
    names.push_back(n);
  };
  for (const auto& p : job.placed) {
    const std::string name = p.name.empty() ? "piece" : p.name;
    bool any = false;
    double y1 = std::numeric_limits<double>::infinity();
    double y2 = -std::numeric_limits<double>::infinity();
    for (const auto& line : p.segments)
      for (const auto& pt : line) {
        y1 = std::min(y1, pt.y);
        y2 = std::max(y2, pt.y);
        any = true;
      }
    if (!any) continue;
    if (p.h > usable + 1e-6 || y2 - y1 > usable + 0.001 || y2 > roll_width + 0.001 || y1 < -0.001)
      add(name);
  }
  return names;
}

Json pattern_status_rows(const Job& job) {
  Json rows = Json::array();
  for (const auto& p : job.pieces) {
    rows.push_back(Json{{"name", p.name},
                        {"source_width_in", p.source_width_in},
                        {"source_height_in", p.source_height_in},
                        {"width_in", p.width_in},
                        {"height_in", p.height_in},
                        {"scale_x", p.scale_x},
                        {"scale_y", p.scale_y},
                        {"calibrated", p.calibrated},
                        {"founder_certified", p.founder_certified},
                        {"catalog_certified", p.catalog_certified},
                        {"physical_units_explicit", p.physical_units_explicit},
                        {"scale_status", p.scale_status},
                        {"scale_reason", p.scale_reason ? Json(*p.scale_reason) : Json()}});
  }
  return rows;
}

Json nest_fields(const StateLock& lock) {
  const Job& job = current_job(lock);
  Json overflow = _nest_overflow_pieces(job);
  Json fields = Json::object();
  fields["used"] = job.used_in;
  fields["placed"] = segs_json(job.placed);
  fields["roll_width"] = job.roll_width_in;
  fields["selected"] = job.selected;
  fields["pieces"] = piece_names(job);
  fields["pattern_status"] = pattern_status_rows(job);
  fields["nest_overflow"] = !overflow.empty();
  fields["overflow_pieces"] = std::move(overflow);
  for (const auto& ext : extensions()) ext(lock, fields);
  Json ordered = Json::object();
  for (const auto& k : nest_field_order())
    if (fields.contains(k)) ordered[k] = std::move(fields[k]);
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (!ordered.contains(it.key())) ordered[it.key()] = std::move(it.value());
  return ordered;
}

Json with_nest_fields(const StateLock& lock, Json head) {
  Json fields = nest_fields(lock);
  for (auto it = fields.begin(); it != fields.end(); ++it) head[it.key()] = std::move(it.value());
  return head;
}

void add_nest_fields_extension(std::function<void(const StateLock&, Json& fields)> fn) {
  extensions().push_back(std::move(fn));
}

}  // namespace vm
