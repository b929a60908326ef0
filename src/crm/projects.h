// Shop jobs (`Project`): one customer's vehicle, its package and priced items, the film and
// roll, the progress through the ten stages, the inspection and the linked estimates. Projects
// are open records kept in projects.json, newest first, and never deleted. Every function
// requires the state lock; each one that changes the list writes projects.json before it
// returns (a failed write throws).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct ProgressStage {
  const char* name;
  int percent;
};
inline constexpr std::array<ProgressStage, 10> PROGRESS_STAGES = {{
    {"Project Created", 10},
    {"Vehicle Received", 20},
    {"Inspection Complete", 30},
    {"Approved", 40},
    {"In Preparation", 55},
    {"In Bay", 70},
    {"Installation", 82},
    {"Final Inspection", 92},
    {"Ready for Pickup", 97},
    {"Completed", 100},
}};

// [{"name", "percent"}, ...] in stage order.
Json progress_stages_json();
// The stage with exactly this name (letter case counts), or nullptr.
const ProgressStage* find_progress_stage(std::string_view name);

// The first project with this id, or nullptr. Valid until the list next changes.
Json* project_find(const StateLock&, std::string_view id);
// Completes a record of an older version or another source in place (portal handles,
// progress, inspection, notify toggle, photo list); existing values stay. Not saved by itself.
Json& project_ensure_shape(Json& p);

// A new project at the front of the list, saved; an `estimate_id` naming a stored estimate is
// linked (both persisted). Payload fields, all optional: customer, vehicle, package,
// technology, notes, estimate_id, tech, tech_id. A refused value (UserError) stores nothing.
Json& create_project(const StateLock&, const Json& payload);
// The project of an estimate record (its contact, vehicle, lines as items), linked to it.
// Throws UserError("Invoice not found.") when `est` is not a record.
Json& create_project_from_estimate(const StateLock&, const Json& est, const std::string& notes);
// The project of the last cut: a project already scoring 80 or more against the last estimate
// (unless `force_new`), else a new one linked to that estimate.
Json& create_project_from_cut(const StateLock&, const Json& payload);

// The local part of a progress change: {"ok": false, "error": "Unknown progress stage."} for
// a stage that is none of the ten (nothing changes); else the progress set, the list saved and
// {"ok": true}.
Json project_update_progress(const StateLock&, Json& p, std::string_view stage,
                             const Json& note);

// Assigns the technician `tech_id` names to the project (an empty id unassigns); throws
// UserError("Tech not found.") for an unknown id. Saved.
void project_assign_tech(const StateLock&, Json& p, const std::string& tech_id);

}  // namespace vm
