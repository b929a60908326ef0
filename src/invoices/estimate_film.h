// The roll inventory as the estimate writer uses it. Thin calls into the film module, kept in
// one place so the writer reads as its steps (all require the state lock).
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

// The active roll inside STATE rolls, or nullptr when there are no rolls.
Json* _estimate_active_roll();
// The job cost of the current nest on the active roll.
Json _estimate_job_cost();
// Writes rolls.json (and the inventory mirror).
void _estimate_save_rolls();
// Puts the record's usage entry at the front of the roll's usage list.
void _estimate_record_usage(Json& roll, const Json& rec);
// "Brand Line 5%", or "Window Tint".
std::string _estimate_film_name(const Json& roll);

}  // namespace vm
