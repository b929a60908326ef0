// The current job's nest and its reply form `NestFields`, which every job-changing route
// returns (kits here; film, flat glass and imports elsewhere).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "cutter_core/geometry.h"
#include "cutter_core/nest.h"
#include "kits/job_state.h"

namespace vm {

// The key order of NestFields. Keys owned by other modules (job_cost, inventory, rolls,
// active_roll) are added by their extensions; nest_fields() places every key of this list at
// its position whoever added it, and any other key an extension adds after them, in the order
// added.
const std::vector<std::string>& nest_field_order();

// Geometry in its JSON form: a list of polylines, each a list of [x, y] pairs (inches).
Json polylines_json(const cutter::Polylines& segs);

// Nests the current job's pieces again (its roll width and margin) (requires the state lock).
void nest(const StateLock&);

// nest(lock), except that a job nesting tight gets the standard nest of its pieces for now (the
// tight nest takes tens of milliseconds): the route lays the tight one afterwards with
// nest_tight_released, without the lock. The standard nest stands meanwhile; the tight one
// may only shorten it (requires the state lock).
void nest_standard_for_now(const StateLock&);

// For a route holding `lock` after nest_standard_for_now: when the current job nests tight and
// has pieces, they are copied under the lock, nested without it and committed under it again
// (commit_nest_snapshot, which nests again under the lock if the job changed meanwhile).
// `lock` is held again on return.
void nest_tight_released(StateLock& lock);

// Makes `mode` the job's nest mode and the shop's default (`nest_mode` in settings.json, written
// when it changes), so the next start nests the same way. Does not nest (requires the state
// lock).
void choose_nest_mode(const StateLock&, cutter::NestMode mode);

// Start-up: the job's nest mode from the shop's `nest_mode` setting (requires the state lock).
void load_nest_mode_setting(const StateLock&);

// Sets the width the job nests on and nests again. Throws UserError "Roll width must be more
// than 0 inches." for a width of 0 or less (or not a number), changing nothing.
void set_roll_width(const StateLock&, double roll_width_in);

// The reply form of placed pieces: per piece name, rotation, w, h, segments ([x, y] pairs),
// sill.
Json segs_json(const cutter::PlacedPieces& placed);

// segs_json(placed) in the reply form, written straight from the pieces.
std::string placed_reply_text(const cutter::PlacedPieces& placed);

// The current nest's placed pieces as a reply fragment (core/json.h): the text last written
// for them while the job's nest is still the one it was written from (compared exactly), else
// written now and kept (requires the state lock).
Json placed_fragment(const StateLock&);

// Keeps `text` as the reply text of `placed` (requires the state lock).
void remember_placed_text(const StateLock&, cutter::PlacedPieces placed, std::string text);

// A nest computed without the state lock (POST /api/nest): the job's pieces and sizes copied
// under the lock, nested and written without it, committed under the lock again.
struct NestSnapshot {
  cutter::NestPieces pieces;
  std::optional<double> requested_width_in;  // the width to set; none keeps the job's
  double roll_width_in = 0.0;                // the width nested on
  double margin_in = 0.0;
  cutter::NestMode mode = cutter::NestMode::standard;
  cutter::NestResult result;
  std::string placed_text;
};
// Copies the job's inputs (requires the state lock). Throws UserError "Roll width must be more
// than 0 inches." for a requested width of 0 or less, changing nothing.
NestSnapshot take_nest_snapshot(const StateLock&, std::optional<double> roll_width_in);
// Nests the copy and writes its reply text (no lock needed).
void run_nest_snapshot(NestSnapshot& snap);
// Sets the requested width and stores the nest in the job (requires the state lock). When the
// job's pieces or margin (or its width, when none was requested) changed since the copy was
// taken, the job is nested again here instead, so the job's nest always matches the job.
void commit_nest_snapshot(const StateLock&, NestSnapshot&& snap);

// `head(lock)` followed by the NestFields, for a route that holds `lock`. When the nest's reply
// text is not written yet, it is written with the lock released and then taken again; the lock
// is released before returning, so the caller writes the reply without it.
Json nest_reply_released(StateLock& lock, const std::function<Json(const StateLock&)>& head);

// Names of placed pieces that do not fit the roll's usable width, once each, in placement
// order ("piece" for a piece without a name).
Json _nest_overflow_pieces(const Job& job);

// Per loaded piece: name, sizes, scales, the four flags, scale_status, scale_reason.
Json pattern_status_rows(const Job& job);

// pattern_status_rows(job) in the reply form, written straight from the pieces.
std::string pattern_status_text(const Job& job);
// The current job's pattern_status_text as a reply fragment, written again only after a piece's
// status changed (requires the state lock).
Json pattern_status_fragment(const StateLock&);
// piece_names(job) as a reply fragment, written straight from the pieces.
Json piece_names_fragment(const Job& job);

// nest_mode, standard_used, nest_adjusted and sill_kept of the job (also /api/state fields).
Json nest_mode_fields(const Job& job);

// NestFields: used, placed, roll_width, job_cost, inventory, rolls, active_roll, selected,
// pieces, pattern_status, nest_overflow, overflow_pieces, then nest_mode ("standard" or
// "tight"), standard_used (the standard nest's used length for the same pieces, inches) and
// nest_adjusted (true after a hand move) and sill_kept (per placed piece, true when its sill must
// stay on a factory edge: a hand move may not turn it) (requires the state lock).
Json nest_fields(const StateLock&);

// `head` followed by the NestFields (requires the state lock).
Json with_nest_fields(const StateLock&, Json head);

// An extension is handed the fields object after the kits' own keys are in; it adds or
// replaces keys freely (their position is fixed afterwards by nest_field_order()). Extensions
// run under the state lock, in registration order. Register at start-up only.
void add_nest_fields_extension(std::function<void(const StateLock&, Json& fields)> fn);

}  // namespace vm
