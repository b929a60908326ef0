// The roll inventory: STATE rolls (the Roll list, in the order created), active_roll_id and
// the inventory mirror of the active roll, stored in rolls.json and inventory.json. Every
// function requires the state lock.
//
// The estimate writer's hook of a cut: check active_roll()'s feet, deduct, save_rolls(); after
// the record is built, record_roll_usage(*active_roll(), rec) and save_rolls() again; job_cost()
// (film/job_cost.h) fixes the lines and film_name() (film/film_labels.h) names the film.
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

inline constexpr double DEFAULT_PRICE_PER_FT = 8.0;  // currency units per foot of film
inline constexpr size_t ROLL_USAGE_LIMIT = 80;        // usage entries kept per roll

// The roll whose id is STATE active_roll_id, else the first flagged active, else the first;
// nullptr when there are no rolls. Points into STATE rolls until the list changes.
Json* active_roll();
// A copy of the active roll, or null.
Json active_roll_value();
// The roll with that id, or nullptr.
Json* find_roll(const std::string& roll_id);

// Makes the roll active (flags, active_roll_id, roll_width, inventory mirror) and, with
// `nest_after`, nests the job again on its width. Throws UserError "Unknown roll.". Does not
// save.
Json set_active_roll(const std::string& roll_id, bool nest_after = true);

// Rebuilds STATE inventory from the active roll.
void sync_inventory_from_roll();

// ROLL-001, ROLL-002, ...: the first id no roll has (ids freed by deletion are reused).
std::string next_roll_id();

// The roll a data folder without rolls starts with.
Json seed_roll(double remaining_ft = 100.0, double width_in = 40.0);

// Writes rolls.json, rebuilds the inventory mirror and writes inventory.json. Throws on a
// failed write.
void save_rolls();

// Start-up: rolls.json (or its older array form), else the seed roll from an old inventory.
void load_rolls();

// Puts the usage entry of an estimate record at the front of the roll's usage list, keeping
// ROLL_USAGE_LIMIT entries; nothing unless both are records. Does not save.
void record_roll_usage(Json& roll, const Json& rec);

// The fields of a new roll from a request (id and active excluded). Throws UserError.
Json parse_roll_payload(const Json& payload);

// Appends a roll made from the request, makes it active (re-nesting) and saves; gives it.
Json create_roll(const Json& payload);

// Changes the fields the request holds on the roll `id` (default the active roll) and saves;
// gives the changed roll. Throws UserError "Unknown roll.".
Json update_roll(const Json& payload);

// Removes a roll (never the last one); the first remaining roll becomes active when the
// removed one was. Saves; gives the removed record.
Json delete_roll(const std::string& roll_id);

}  // namespace vm
