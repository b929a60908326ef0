// Flat-rate service packages (packages.json): a list of open records. Keys this version does not
// know (what the Price book screen sends) are kept through every edit.
//
// A Package: id ("default-…" built in, "pkg-" and ten hex digits made by the shop, "auto-" and a
// tag drafted from kit patterns), name, category, description, match_tags, match_min, prices
// (technology id -> dollars; 0 means no price), items, from_patterns.
#pragma once

#include <optional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "pricing/package_tags.h"

namespace vm {

struct PricingState {
  Json packages = Json::array();  // Package records
};

PricingState& pricing_state(const StateLock&);

// The three packages a new shop starts with.
Json default_packages();
// The nine packages that are part of the program, in their order.
const Json& builtin_packages();

// Start-up: packages.json; a missing, broken, non-list or empty list gets the default
// packages, and the file is written.
void load_packages(const StateLock&);

// Writes the package list whole. Throws on a failed write.
void save_packages(const StateLock&);

// "pkg-" and ten lower-case hex digits that no package in `packages` has.
std::string new_package_id(const Json& packages);

// The package's stored match tags (non-empty entries, as text), else the tags its name and
// description imply.
Tags package_tags(const Json& p);
// Fills in missing match tags (and with them a missing match_min) from the name and
// description; true when it changed the package.
bool ensure_package_match_tags(Json& p);
// The package's effective minimum: its stored match_min as a whole number when non-zero, else
// the minimum its tags imply.
int _package_match_min(const Json& p, const Tags& tags);
int _package_match_min(const Json& p);

// Puts the built-in packages back where they are missing or lack tags, refills a missing carbon
// price of the front doors and both back glass packages, infers missing tags everywhere and
// saves when anything changed (a failed save is printed, not thrown). Gives the list.
Json& migrate_package_match_tags(const StateLock&);

// A price read from the shop: null or blank text give `fallback`; a finite number of 0 or more
// is taken; anything else (text that is no number, a negative or endless value, true/false, a
// list) is refused with UserError "{what} must be a number of 0 or more, such as {example}
// (“{value}” is not).".
double read_price(const Json& value, double fallback, const std::string& what,
                  const std::string& example = "150");

// The `prices` object of a request checked and rounded to cents, for package `name`: null or
// blank values give 0; see read_price for refusals.
Json checked_prices(const Json& prices, const std::string& name);

// A match_min from the shop as a whole number, 0 read as 1; refuses anything else with
// UserError. Null or blank text give nullopt.
std::optional<long long> read_match_min(const Json& value);

// Stores one package from the Price book screen: a new id when it has none, missing tags and
// minimum inferred, every key of the record written over the stored one. Refuses (changing
// nothing) a record that is not an object, a new package without a name, and bad prices or
// minimums. Saves; gives the stored record.
Json save_package(const StateLock&, const Json& record);

// Removes every package with this id (nothing when none has it) and saves.
void delete_package(const StateLock&, const std::string& id);

}  // namespace vm
