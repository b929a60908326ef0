/*
 * Turns the root element's sizing into a JSON record and reads inch sizes out of names. For the
 * record, the reader's unit texts pass through unit_json and then physical, which decides the
 * scale status. For a label, the piece's name is tried first and the file name second, both
 * through label_in.
 */
#include "pattern_scale/svg_scale_info.h"

#include "core/numbers.h"
#include "core/text.h"

#include <array>
#include <regex>

namespace vm {
namespace {

// The reader's unit text, kept only when it is letters (a percentage is not a unit of length
// here), lower-cased.
Json unit_json(const std::optional<std::string>& unit) {
  if (!unit) return nullptr;
  // An empty unit passes this loop and stays "", while "%" gives null.
  for (char c : *unit)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return nullptr;
  return lower(*unit);
}

bool physical(const Json& unit) {
  static const std::array<const char*, 6> units = {"cm", "in", "mm", "pc", "pt", "px"};
  if (!unit.is_string()) return false;
  const std::string& u = unit.get_ref<const std::string&>();
  for (const char* p : units)
    if (u == p) return true;
  return false;
}

std::optional<std::pair<double, double>> label_in(const std::string& text) {
  static const std::regex pattern(R"(\(([0-9.]+)\s*,\s*([0-9.]+)\))");
  std::smatch m;
  // Just the first bracketed pair counts: "Hood (24.5,18)" gives 24.5 and 18, but "(0,5) (24,18)"
  // gives nothing, because the 0 is refused below and the search does not go on.
  if (!std::regex_search(text, m, pattern)) return std::nullopt;
  std::optional<double> w = parse_number_text(m[1].str());
  std::optional<double> h = parse_number_text(m[2].str());
  if (!w || !h || *w <= 0.0 || *h <= 0.0) return std::nullopt;
  return std::make_pair(*w, *h);
}

}  // namespace

Json svg_scale_info(const cutter::SvgSizing& sizing) {
  Json width_unit = unit_json(sizing.width_unit);
  Json height_unit = unit_json(sizing.height_unit);
  // Both sides must name a unit: 24in by 18in is verified, 24in by a bare 18 still needs
  // calibration.
  bool explicit_units = physical(width_unit) && physical(height_unit);
  return Json{{"width", sizing.width ? Json(*sizing.width) : Json()},
              {"height", sizing.height ? Json(*sizing.height) : Json()},
              {"width_unit", width_unit},
              {"height_unit", height_unit},
              {"has_viewbox", sizing.has_viewbox},
              {"physical_units_explicit", explicit_units},
              {"scale_status", explicit_units ? "verified-source-units" : "needs-calibration"}};
}

Json svg_scale_info(const std::filesystem::path& path) {
  return svg_scale_info(cutter::read_svg_sizing(path));
}

std::optional<std::pair<double, double>> _filename_label_inches(const std::string& piece_name,
                                                                const std::filesystem::path& path) {
  if (auto l = label_in(piece_name)) return l;
  return label_in(path.filename().string());
}

}  // namespace vm
