// The current job's nest and its reply form `NestFields`, which every job-changing route
// returns (kits here; film, flat glass and imports elsewhere).
#pragma once

#include <functional>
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
// Film calls it when a roll is selected.
void nest(const StateLock&);

// Sets the width the job nests on and nests again. Throws UserError "Roll width must be more
// than 0 inches." for a width of 0 or less (or not a number), changing nothing.
void set_roll_width(const StateLock&, double roll_width_in);

// The reply form of placed pieces: per piece name, rotation, w, h, segments ([x, y] pairs),
// sill.
Json segs_json(const cutter::PlacedPieces& placed);

// Names of placed pieces that do not fit the roll's usable width, once each, in placement
// order ("piece" for a piece without a name).
Json _nest_overflow_pieces(const Job& job);

// Per loaded piece: name, sizes, scales, the four flags, scale_status, scale_reason.
Json pattern_status_rows(const Job& job);

// NestFields: used, placed, roll_width, job_cost, inventory, rolls, active_roll, selected,
// pieces, pattern_status, nest_overflow, overflow_pieces (requires the state lock).
Json nest_fields(const StateLock&);

// `head` followed by the NestFields (requires the state lock).
Json with_nest_fields(const StateLock&, Json head);

// An extension is handed the fields object after the kits' own keys are in; it adds or
// replaces keys freely (their position is fixed afterwards by nest_field_order()). Extensions
// run under the state lock, in registration order. Register at start-up only.
void add_nest_fields_extension(std::function<void(const StateLock&, Json& fields)> fn);

}  // namespace vm
