// The cut program of the current nest, the test square, and the last scale check before a
// cut (which warns and never blocks).
#pragma once

#include <array>
#include <string>

#include "core/json.h"
#include "cutter_core/cut_options.h"
#include "kits/job_state.h"

namespace vm {

// Scale statuses a cut trusts without a warning.
inline constexpr std::array<const char*, 4> SAFE_SCALE_STATUSES = {
    "shop-calibrated", "founder-certified", "verified-source-units", "certified-source-geometry"};

// A loaded piece is trusted when its status is safe, it is certified, or it is a front rollup
// at its source scale (those are cut from the door glass itself and fitted on the car).
bool _piece_scale_trusted(const LoadedPiece& piece);

// Names of the job's loaded pieces that are not trusted, in job order; "" for a piece without
// a name.
Json unverified_patterns(const Job& job);

// "Pattern scale not verified for: ...", or null when every piece is trusted.
Json scale_warning(const Json& unverified);

// HP-GL of every polyline of every placed piece, in placement order, with the shop's cutter
// controls applied (all off: exactly the plain encoder's bytes). Fails with "Nothing nested to
// cut." when there is no polyline.
std::string cut_payload(const Job& job, const cutter::CutOptions& controls = {});

// The path the knife takes for the job with the controls: {moves: [{kind: "cut"|"travel",
// points: [[x, y], ...]}], cut_length_in, travel_length_in} (inches, roll coordinates).
Json knife_path_json(const Job& job, const cutter::CutOptions& controls);

// HP-GL of one closed square of side `size` inches with its lower corner at (0.5, 0.5).
std::string test_square_program(double size);

}  // namespace vm
