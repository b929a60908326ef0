// The shop's cutter choice: the record in memory and the store plotter.json, always the four
// normalised keys queue, language, units_per_inch, origin (in that order), followed by the
// cutter controls the shop has set (blade offset, overcut, speed, force, weeding aids, cut
// order). A control that is off is left out of the file and the replies, so a shop that sets
// none keeps the four keys byte for byte.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "cutter_core/cut_options.h"

namespace vm {

inline constexpr const char* PLOTTER_FILE = "plotter.json";
inline constexpr long long DEFAULT_UNITS_PER_INCH = 1016;

struct PlotterSettings {
  std::string queue;                                  // "" = auto-detect
  std::string language = "hpgl";                      // "hpgl" or "gpgl"
  long long units_per_inch = DEFAULT_UNITS_PER_INCH;  // plotter units per inch
  std::string origin;
  cutter::CutOptions controls;  // all off by default

  Json to_json() const;  // the store and reply form
};

// {queue: "", language: "hpgl", units_per_inch: 1016, origin: ""}.
Json default_plotter();
// "gpgl" for GPGL in any case and spacing, "hpgl" for anything else.
std::string _plotter_language(const Json& value);
// The value read as a number and cut toward zero; 1016 when missing, unreadable, or not a
// positive whole number after cutting.
long long _plotter_units(const Json& value);
// The four keys, each normalised; other keys are dropped.
PlotterSettings _plotter_settings_from(const Json& data);
Json _normalise_plotter(const Json& data);

// The record in memory.
PlotterSettings& plotter_settings(const StateLock&);

// Reads plotter.json (defaults when missing, broken or not an object) into memory and gives it
// back. Never writes the file.
Json load_plotter_settings(const StateLock&);
// Normalises `data` (null means the record in memory), writes plotter.json, then puts it into
// memory and gives the record back. Throws when the file cannot be written (nothing changes).
Json save_plotter_settings(const StateLock&, const Json& data = nullptr);
// Lays the keys the request holds (queue, language, units_per_inch, origin) over the record in
// memory and saves, all under the one hold of the lock so concurrent saves never undo each other.
// The cutter controls are taken too; one outside its range is refused with UserError naming the
// range, and nothing changes.
Json update_plotter_settings(const StateLock&, const Json& payload);

// The keys of the cutter controls, in their order in the record.
inline constexpr const char* CUTTER_CONTROL_KEYS[] = {"blade_offset_in", "overcut_in",
                                                      "velocity_cm_s",   "force_g",
                                                      "weed_box",        "weed_lines",
                                                      "optimize_order"};

// The saved queue name ("" = auto-detect). Takes the state lock briefly: never call it with the
// lock held.
std::string saved_plotter_queue();
// A copy of the record. Takes the state lock briefly: never call it with the lock held.
Json current_plotter_settings();

}  // namespace vm
