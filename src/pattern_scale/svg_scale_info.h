// What a pattern file says about its own size: the root element's sizing provenance, and the
// real size a piece's name or file name may carry as a label such as "(24.5,18)". Pure; safe
// from any thread.
#pragma once

#include "core/json.h"
#include "cutter_core/svg_reader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vm {

// The sizing provenance record: width, height (texts or null), width_unit, height_unit
// (lower-case unit letters, "" for a bare number, null when missing or not a number with an
// optional unit), has_viewbox, physical_units_explicit (both units among cm, in, mm, pc, pt,
// px), scale_status ("verified-source-units" or "needs-calibration").
Json svg_scale_info(const std::filesystem::path& path);  // throws cutter::XmlError
Json svg_scale_info(const cutter::SvgSizing& sizing);

// The first "(W,H)" label (digits and points, blanks around the comma only) in the piece's
// name, else in its file's name, with both values above 0; inches.
std::optional<std::pair<double, double>> _filename_label_inches(const std::string& piece_name,
                                                                const std::filesystem::path& path);

}  // namespace vm
