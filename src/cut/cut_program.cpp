/*
 * Turns the placed pieces of a job into HP-GL for the cutter or into a JSON account of the knife's
 * path, and names loaded pieces whose scale nothing vouches for. The scale check only produces
 * names and a text, so nothing here stops a cut because of it. Geometry goes to the cutter
 * library, whose CutterError is rethrown as UserError with the same message.
 */
#include "cut/cut_program.h"

#include <algorithm>
#include <cmath>

#include "app_shell/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/errors.h"
#include "cutter_core/cut_program.h"
#include "cutter_core/hpgl.h"

namespace vm {
namespace {

// The placed geometry as the encoder takes it, in placement order (inches).
cutter::Polylines placed_polylines(const cutter::PlacedPieces& placed) {
  cutter::Polylines out;
  for (const auto& piece : placed)
    for (const auto& line : piece.segments) out.push_back(line);
  return out;
}

std::string encode(const cutter::Polylines& segs) {
  try {
    return cutter::hpgl_from_segments(segs);
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
}

// Matches the start of the name in any letter case: "Left front rollup tint" counts, "Rear left
// front rollup" does not.
bool is_front_rollup(const std::string& name) {
  std::string u = upper(name);
  return u.rfind("LEFT FRONT ROLLUP", 0) == 0 || u.rfind("RIGHT FRONT ROLLUP", 0) == 0;
}

}  // namespace

bool _piece_scale_trusted(const LoadedPiece& piece) {
  const std::string& status = piece.scale_status;
  if (std::any_of(SAFE_SCALE_STATUSES.begin(), SAFE_SCALE_STATUSES.end(),
                  [&](const char* s) { return status == s; }))
    return true;
  if (piece.catalog_certified || piece.founder_certified) return true;
  if (is_front_rollup(piece.name)) {
    if (piece.physical_units_explicit) return true;
    if (std::fabs(piece.scale_x - 1.0) < 1e-9) return true;
  }
  return false;
}

Json unverified_patterns(const Job& job) {
  Json names = Json::array();
  for (const auto& p : job.pieces)
    if (!_piece_scale_trusted(p)) names.push_back(p.name);
  return names;
}

Json scale_warning(const Json& unverified) {
  if (!unverified.is_array() || unverified.empty()) return nullptr;
  std::string names;
  for (const auto& n : unverified) {
    std::string name = as_text(n);
    // A blank name becomes "pattern", so names is non-empty after the first entry and this test
    // places separators correctly: "" then "Hood" gives "pattern, Hood".
    if (!names.empty()) names += ", ";
    names += name.empty() ? "pattern" : name;
  }
  return "Pattern scale not verified for: " + names +
         ". Cutting with source geometry \u2014 confirm fit in Admin \u2192 Pattern Scale "
         "Verification when you can.";
}

std::string cut_payload(const Job& job, const cutter::CutOptions& controls) {
  cutter::Polylines segs = placed_polylines(job.placed);
  if (segs.empty()) throw UserError("Nothing nested to cut.");
  // With every control at its default the flat polylines go straight to the plain encoder.
  // Otherwise the library gets job.placed, where the strokes are still grouped by piece.
  if (controls == cutter::CutOptions{}) return encode(segs);
  try {
    return cutter::hpgl_cut_program(job.placed, controls);
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
}

Json knife_path_json(const Job& job, const cutter::CutOptions& controls) {
  cutter::KnifePath path;
  try {
    path = cutter::knife_path(job.placed, controls);
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
  Json moves = Json::array();
  for (const auto& m : path.moves) {
    Json pts = Json::array();
    for (const auto& p : m.points) pts.push_back(Json::array({p.x, p.y}));
    moves.push_back(Json{{"kind", m.kind == cutter::KnifeMove::Kind::cut ? "cut" : "travel"},
                         {"points", std::move(pts)}});
  }
  // Both lengths are computed from the unrounded path; only these totals are rounded, not the
  // points.
  return Json{{"moves", std::move(moves)},
              {"cut_length_in", round_half_even(path.cut_length(), 3)},
              {"travel_length_in", round_half_even(path.travel_length(), 3)}};
}

// Size 2 puts the corners at 0.5 and 2.5. The fifth point repeats the first, which closes the
// outline.
std::string test_square_program(double size) {
  const double a = 0.5, b = 0.5 + size;
  return encode({{{a, a}, {b, a}, {b, b}, {a, b}, {a, a}}});
}

}  // namespace vm
