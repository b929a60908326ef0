// The price book: the shop's labor charge, its sell price per foot of each film technology, its
// flat-glass rates (kept in the settings under "price_book") and the package summaries. Every
// function takes the state lock holder.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

inline constexpr double DEFAULT_LABOR = 75.0;         // dollars, when the settings have none
inline constexpr double DEFAULT_FILM_PER_FT = 8.0;    // dollars per foot
inline constexpr double DEFAULT_ARCH_PER_SQFT = 8.0;  // dollars per square foot

// labor and architectural_labor from the setting `labor`, 8.0 per foot for every film
// technology with an id (active or not), architectural_per_sqft 8.0.
Json default_price_book(const StateLock&);

// The defaults overlaid by the stored price book, then `packages`: the summary of every package
// record (id, name, category, prices, items, match_tags, match_min as a whole number or null).
Json price_book(const StateLock&);

// The shop's labor charge as the price book gives it (setting `labor`, else 75.0).
double price_book_labor(const StateLock&);

// Applies a changed price book (any of labor, film_per_ft, architectural_per_sqft,
// architectural_labor, packages) and stores both the settings and the packages; gives the new
// price book. Every value is checked first: a refused value (UserError with its message) changes
// nothing in memory or on disk. A failed write puts the old values back and throws. A body that
// is not an object saves the price book unchanged.
Json save_price_book(const StateLock&, const Json& payload);

// The same for the settings save, which writes settings.json itself: the packages are stored
// and the four values (and `labor`) are written into `settings_record`.
void apply_price_book_to_settings(const StateLock&, Json& settings_record, const Json& payload);

// The roll a job of that technology draws on: the first roll with film left whose technology
// matches, else the first generic tint roll, else the first roll with film left; nullptr when
// no roll has film left.
Json* package_roll_for_technology(const StateLock&, const std::string& technology);

}  // namespace vm
