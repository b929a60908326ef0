// The current job's nest and its reply form `NestFields`, which every job-changing route
// returns (kits here; film, flat glass and imports elsewhere).
#pragma once

#include "core/json.h"
#include "cutter_core/geometry.h"

#include <functional>
#include <string>
#include <vector>

namespace vm {

// The key order of NestFields. Keys owned by other modules (job_cost, inventory, rolls,
// active_roll) are added by their extensions; nest_fields() places every key of this list at
// its position whoever added it, and any other key an extension adds after them, in the order
// added.
const std::vector<std::string>& nest_field_order();

// Geometry in its JSON form: a list of polylines, each a list of [x, y] pairs (inches).
Json polylines_json(const cutter::Polylines& segs);

// Nests STATE `pieces` on STATE `roll_width` with STATE `margin` and stores `placed` and
// `used` (inches) (requires the state lock). Film calls it when a roll is selected.
void nest();

// The reply form of placed pieces: per piece name, rotation, w, h, segments ([x, y] pairs),
// sill.
Json segs_json(const Json& placed);

// Names of placed pieces that do not fit the roll's usable width, once each, in placement
// order ("piece" for a piece without a name) (requires the state lock).
Json _nest_overflow_pieces();

// Per loaded piece: name, sizes, scales, the four flags, scale_status, scale_reason (null for a
// missing key) (requires the state lock).
Json pattern_status_rows();

// NestFields: used, placed, roll_width, job_cost, inventory, rolls, active_roll, selected,
// pieces, pattern_status, nest_overflow, overflow_pieces (requires the state lock).
Json nest_fields();

// An extension is handed the fields object after the kits' own keys are in; it adds or
// replaces keys freely (their position is fixed afterwards by nest_field_order()). Extensions
// run under the state lock, in registration order. Register at start-up only.
void add_nest_fields_extension(std::function<void(Json& fields)> fn);

}  // namespace vm
