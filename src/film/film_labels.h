// How a film is named on screens, rolls and pricing lines.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// `40" x 100 ft`: whole numbers without a point, others in their shortest form.
std::string size_label(double width_in, double length_ft);

// "Geoshield Apex Ultra 5%": brand, line and the VLT cut to a whole number; "Window Tint" for
// no roll (null) or nothing to join.
std::string film_name(const Json& roll);

// "5%", "5.5%", "Dark%", or "" when the roll has no usable VLT.
std::string roll_vlt_label(const Json& roll);

// The film text of a pricing line: the technology label (else brand and line, else "Window
// Tint") with the roll's VLT label added unless the text already names a percentage. `roll`
// null means no roll.
std::string line_film_label(std::string_view tech_label, const Json* roll);
// The same on the active roll.
std::string line_film_label(const StateLock&, std::string_view tech_label);

}  // namespace vm
