#include "plotter/settings.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"

#include <cmath>
#include <cstdint>

namespace vm {
namespace {

StateSlot<PlotterSettings> g_plotter;

}  // namespace

Json default_plotter() {
  return Json{{"queue", ""}, {"language", "hpgl"}, {"units_per_inch", DEFAULT_UNITS_PER_INCH},
              {"origin", ""}};
}

std::string _plotter_language(const Json& value) {
  return lower(trim(as_text(value))) == "gpgl" ? "gpgl" : "hpgl";
}

long long _plotter_units(const Json& value) {
  if (value.is_number_integer()) {
    // Whole numbers as they came (no trip through a double, so big values stay exact).
    if (value.is_number_unsigned()) {
      auto u = value.get<unsigned long long>();
      return u > 0 && u <= static_cast<unsigned long long>(INT64_MAX) ? static_cast<long long>(u)
                                                                       : DEFAULT_UNITS_PER_INCH;
    }
    long long v = value.get<long long>();
    return v > 0 ? v : DEFAULT_UNITS_PER_INCH;
  }
  std::optional<double> n = read_number(value);
  if (!n) return DEFAULT_UNITS_PER_INCH;
  double cut = std::trunc(*n);
  // Beyond the range of a whole number the value cannot be stored as one.
  if (!(cut >= 1.0) || cut >= 9.2e18) return DEFAULT_UNITS_PER_INCH;
  return static_cast<long long>(cut);
}

namespace {

// A control's number: unreadable or missing is 0 (off); a whole value stays whole in replies.
double control_number(const Json& v) { return read_number(v).value_or(0.0); }
bool control_flag(const Json& v) { return v == Json(true); }

cutter::CutOptions controls_from(const Json& src) {
  cutter::CutOptions o;
  o.blade_offset_in = control_number(member(src, "blade_offset_in"));
  o.overcut_in = control_number(member(src, "overcut_in"));
  o.velocity_cm_s = control_number(member(src, "velocity_cm_s"));
  o.force_g = control_number(member(src, "force_g"));
  o.weed_box = control_flag(member(src, "weed_box"));
  o.weed_lines = control_flag(member(src, "weed_lines"));
  o.optimize_order = control_flag(member(src, "optimize_order"));
  return o;
}

// Speed and force are whole numbers; offsets are inches.
Json control_json(double v, bool whole) {
  return whole ? Json(static_cast<long long>(v)) : Json(v);
}

}  // namespace

PlotterSettings _plotter_settings_from(const Json& data) {
  const Json src = data.is_object() ? data : Json::object();
  auto field = [&](const char* k) { return src.contains(k) ? src[k] : Json(nullptr); };
  PlotterSettings p;
  p.queue = trim(as_text(field("queue")));
  p.language = _plotter_language(field("language"));
  p.units_per_inch = _plotter_units(field("units_per_inch"));
  p.origin = trim(as_text(field("origin")));
  p.controls = controls_from(src);
  // A stored control outside its range (a hand-edited file) is off rather than cut with.
  if (!cutter::cut_options_error(p.controls).empty()) p.controls = cutter::CutOptions{};
  return p;
}

Json PlotterSettings::to_json() const {
  Json j{{"queue", queue},
         {"language", language},
         {"units_per_inch", units_per_inch},
         {"origin", origin}};
  const cutter::CutOptions& c = controls;
  if (c.blade_offset_in != 0.0) j["blade_offset_in"] = c.blade_offset_in;
  if (c.overcut_in != 0.0) j["overcut_in"] = c.overcut_in;
  if (c.velocity_cm_s != 0.0) j["velocity_cm_s"] = control_json(c.velocity_cm_s, true);
  if (c.force_g != 0.0) j["force_g"] = control_json(c.force_g, true);
  if (c.weed_box) j["weed_box"] = true;
  if (c.weed_lines) j["weed_lines"] = true;
  if (c.optimize_order) j["optimize_order"] = true;
  return j;
}

Json _normalise_plotter(const Json& data) { return _plotter_settings_from(data).to_json(); }

PlotterSettings& plotter_settings(const StateLock& lock) { return g_plotter.get(lock); }

Json load_plotter_settings(const StateLock& lock) {
  Json raw = _load_json(data_file(PLOTTER_FILE), Json::object());
  PlotterSettings rec = raw.is_object() ? _plotter_settings_from(raw) : PlotterSettings{};
  plotter_settings(lock) = rec;
  return rec.to_json();
}

Json save_plotter_settings(const StateLock& lock, const Json& data) {
  PlotterSettings rec = data.is_null() ? plotter_settings(lock) : _plotter_settings_from(data);
  Json out = rec.to_json();
  // The file first: a failed write leaves both the file and the record as they were.
  save_store(data_file(PLOTTER_FILE), out);
  plotter_settings(lock) = std::move(rec);
  return out;
}

Json update_plotter_settings(const StateLock& lock, const Json& p) {
  Json rec = plotter_settings(lock).to_json();
  if (p.is_object()) {
    if (p.contains("queue")) rec["queue"] = trim(as_text(p["queue"]));
    if (p.contains("language")) rec["language"] = _plotter_language(p["language"]);
    if (p.contains("units_per_inch")) rec["units_per_inch"] = p["units_per_inch"];
    if (p.contains("origin")) rec["origin"] = trim(as_text(p["origin"]));
    for (const char* k : CUTTER_CONTROL_KEYS)
      if (p.contains(k)) rec[k] = p[k];
  }
  // The controls reach the cut program: a value outside its range is refused, not guessed.
  if (std::string why = cutter::cut_options_error(controls_from(rec)); !why.empty())
    throw UserError(why);
  return save_plotter_settings(lock, rec);
}

// Both only read, so that the status every /api/state carries leaves the views kept.
Json current_plotter_settings() {
  StateLock lock = lock_state();
  lock.only_read();
  return plotter_settings(lock).to_json();
}

std::string saved_plotter_queue() {
  StateLock lock = lock_state();
  lock.only_read();
  return plotter_settings(lock).queue;
}

}  // namespace vm
