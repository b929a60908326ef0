#include "plotter/settings.h"

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"

#include <cmath>
#include <cstdint>

namespace vm {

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

Json _normalise_plotter(const Json& data) {
  const Json src = data.is_object() ? data : Json::object();
  auto field = [&](const char* k) { return src.contains(k) ? src[k] : Json(nullptr); };
  return Json{{"queue", trim(as_text(field("queue")))},
              {"language", _plotter_language(field("language"))},
              {"units_per_inch", _plotter_units(field("units_per_inch"))},
              {"origin", trim(as_text(field("origin")))}};
}

Json load_plotter_settings() {
  Json raw = _load_json(data_file(PLOTTER_FILE), Json::object());
  Json rec = raw.is_object() ? _normalise_plotter(raw) : default_plotter();
  STATE()["plotter"] = rec;
  return rec;
}

Json save_plotter_settings(const Json& data) {
  StateLock lock = lock_state();
  Json src = data;
  if (src.is_null()) src = STATE().contains("plotter") ? STATE()["plotter"] : default_plotter();
  Json rec = _normalise_plotter(src);
  // The file first: a failed write leaves both the file and STATE as they were.
  save_store(data_file(PLOTTER_FILE), rec);
  STATE()["plotter"] = rec;
  return rec;
}

Json current_plotter_settings() {
  StateLock lock = lock_state();
  if (!STATE().contains("plotter") || !STATE()["plotter"].is_object()) load_plotter_settings();
  return STATE()["plotter"];
}

std::string saved_plotter_queue() {
  Json rec = current_plotter_settings();
  return trim(as_text(rec.value("queue", Json(""))));
}

}  // namespace vm
