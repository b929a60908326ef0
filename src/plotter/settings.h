// The shop's cutter choice: STATE "plotter" and the store plotter.json, always the four
// normalised keys queue, language, units_per_inch, origin (in that order).
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

inline constexpr const char* PLOTTER_FILE = "plotter.json";
inline constexpr long long DEFAULT_UNITS_PER_INCH = 1016;

// {queue: "", language: "hpgl", units_per_inch: 1016, origin: ""}.
Json default_plotter();
// "gpgl" for GPGL in any case and spacing, "hpgl" for anything else.
std::string _plotter_language(const Json& value);
// The value read as a number and cut toward zero; 1016 when missing, unreadable, or not a
// positive whole number after cutting.
long long _plotter_units(const Json& value);
// The four keys, each normalised; other keys are dropped.
Json _normalise_plotter(const Json& data);

// Reads plotter.json (defaults when missing, broken or not an object), puts the record into
// STATE and gives it back. Never writes the file. Requires the state lock.
Json load_plotter_settings();
// Normalises `data` (a null `data` means the current STATE record, else the defaults), puts it
// into STATE, writes plotter.json and gives the record back. Takes the state lock; throws when
// the file cannot be written.
Json save_plotter_settings(const Json& data = nullptr);

// The saved queue name ("" = auto-detect). Takes the state lock briefly.
std::string saved_plotter_queue();
// A copy of STATE "plotter", loaded from the file first when absent. Takes the state lock.
Json current_plotter_settings();

}  // namespace vm
