// The roll inventory: the Roll list (open records, in the order created), the active roll's id
// and the inventory mirror of the active roll, stored in rolls.json and inventory.json. Every
// function takes the state lock holder.
//
// The estimate writer's hook of a cut: check the active roll's feet, deduct, save_rolls(); after
// the record is built, record_roll_usage(*active_roll(), rec) and save_rolls() again; job_cost()
// (film/job_cost.h) fixes the lines and film_name() (film/film_labels.h) names the film.
#pragma once

#include <optional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

inline constexpr double DEFAULT_PRICE_PER_FT = 8.0;  // currency units per foot of film
inline constexpr size_t ROLL_USAGE_LIMIT = 80;        // usage entries kept per roll

// A sell price per foot as the shop gave it: missing, unreadable or 0 mean the default price.
double price_per_ft_or_default(const Json& value);

// The mirror of the active roll before any roll is loaded.
Json default_inventory();

struct RollsState {
  Json rolls = Json::array();            // Roll records; keys this version does not know are kept
  std::string active_id;                 // "" until a roll is chosen
  Json inventory = default_inventory();  // roll_id, film, width_in, remaining_ft, price_per_ft
};

// The inventory in memory.
RollsState& rolls_state(const StateLock&);

// A width for nesting: 40.0 when missing, unreadable or zero.
double nest_width(const Json& roll);

// The roll whose id is the active id, else the first flagged active, else the first; nullptr
// when there are no rolls. Points into the list until it changes.
Json* active_roll(const StateLock&);
// A copy of the active roll, or null.
Json active_roll_value(const StateLock&);
// The roll with that id, or nullptr.
Json* find_roll(const StateLock&, const std::string& roll_id);

// Makes the roll active (flags, active id, the job's roll width, inventory mirror) and, with
// `nest_after`, nests the job again on its width (nest_standard_for_now: a route then lays a
// tight nest with nest_tight_released). Throws UserError "Unknown roll.". Does not save.
Json set_active_roll(const StateLock&, const std::string& roll_id, bool nest_after = true);

// Rebuilds the inventory mirror from the active roll.
void sync_inventory_from_roll(const StateLock&);

// ROLL-001, ROLL-002, ...: the first id no roll has (ids freed by deletion are reused).
std::string next_roll_id(const StateLock&);

// The roll a data folder without rolls starts with.
Json seed_roll(double remaining_ft = 100.0, double width_in = 40.0);

// Writes rolls.json, rebuilds the inventory mirror and writes inventory.json. Throws on a
// failed write.
void save_rolls(const StateLock&);

// Start-up: rolls.json (or its older array form), else the seed roll from an old inventory.
void load_rolls(const StateLock&);

// Puts the usage entry of an estimate record at the front of the roll's usage list, keeping
// ROLL_USAGE_LIMIT entries; nothing unless both are records. Does not save.
void record_roll_usage(Json& roll, const Json& rec);

// The fields of a new roll from a request (id and active excluded). Throws UserError.
Json parse_roll_payload(const StateLock&, const Json& payload);

// Appends a roll made from the request, makes it active (re-nesting as set_active_roll does)
// and saves; gives it.
Json create_roll(const StateLock&, const Json& payload);

// Changes the fields the request holds on the roll `id` (default the active roll) and saves;
// gives the changed roll. Throws UserError "Unknown roll.", and refuses a width of 0 or less or a
// negative length as a new roll does, changing nothing. A new width of the active roll lays the
// standard nest again on it (the route then lays a tight one).
Json update_roll(const StateLock&, const Json& payload);

// Removes a roll (never the last one); the first remaining roll becomes active when the
// removed one was (re-nesting as set_active_roll does). Saves; gives the removed record.
Json delete_roll(const StateLock&, const std::string& roll_id);

}  // namespace vm
