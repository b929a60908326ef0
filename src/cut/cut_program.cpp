#include "cut/cut_program.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

// The placed geometry as the encoder takes it; [x, y] pairs in inches.
cutter::Polylines placed_polylines(const Json& placed) {
  cutter::Polylines out;
  if (!placed.is_array()) return out;
  for (const auto& piece : placed) {
    if (!piece.is_object()) continue;
    const Json segs = piece.value("segments", Json::array());
    if (!segs.is_array()) continue;
    for (const auto& line : segs) {
      if (!line.is_array()) continue;
      cutter::Polyline pl;
      pl.reserve(line.size());
      for (const auto& pt : line)
        if (pt.is_array() && pt.size() >= 2) pl.push_back({_num(pt[0]), _num(pt[1])});
      out.push_back(std::move(pl));
    }
  }
  return out;
}

std::string encode(const cutter::Polylines& segs) {
  try {
    return cutter::hpgl_from_segments(segs);
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
}

bool is_front_rollup(const std::string& name) {
  std::string u = upper(name);
  return u.rfind("LEFT FRONT ROLLUP", 0) == 0 || u.rfind("RIGHT FRONT ROLLUP", 0) == 0;
}

}  // namespace

bool _piece_scale_trusted(const Json& piece) {
  if (!piece.is_object()) return false;
  std::string status = as_text(piece.value("scale_status", Json("needs-calibration")));
  if (std::any_of(SAFE_SCALE_STATUSES.begin(), SAFE_SCALE_STATUSES.end(),
                  [&](const char* s) { return status == s; }))
    return true;
  if (piece.value("catalog_certified", Json(false)) == Json(true) ||
      piece.value("founder_certified", Json(false)) == Json(true))
    return true;
  if (is_front_rollup(as_text(piece.value("name", Json())))) {
    if (piece.value("physical_units_explicit", Json(false)) == Json(true)) return true;
    double sx = _num(piece.value("scale_x", Json()), 1.0);
    if (std::fabs(sx - 1.0) < 1e-9) return true;
  }
  return false;
}

Json unverified_patterns() {
  Json names = Json::array();
  for (const auto& p : STATE().value("pieces", Json::array()))
    if (!_piece_scale_trusted(p))
      names.push_back(p.is_object() ? as_text(p.value("name", Json())) : std::string());
  return names;
}

Json scale_warning(const Json& unverified) {
  if (!unverified.is_array() || unverified.empty()) return nullptr;
  std::string names;
  for (const auto& n : unverified) {
    std::string name = as_text(n);
    if (!names.empty()) names += ", ";
    names += name.empty() ? "pattern" : name;
  }
  return "Pattern scale not verified for: " + names +
         ". Cutting with source geometry \u2014 confirm fit in Admin \u2192 Pattern Scale "
         "Verification when you can.";
}

std::string cut_payload() {
  cutter::Polylines segs = placed_polylines(STATE().value("placed", Json::array()));
  if (segs.empty()) throw UserError("Nothing nested to cut.");
  return encode(segs);
}

std::string test_square_program(double size) {
  const double a = 0.5, b = 0.5 + size;
  return encode({{{a, a}, {b, a}, {b, b}, {a, b}, {a, a}}});
}

}  // namespace vm
