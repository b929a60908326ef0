// Quotes: what a package costs in a film technology; a draft made at once from one package (the
// quick invoice); the open draft kept in step with the selected pieces and the roll (the
// estimate pricing sync), which replaces every line pricing put there and keeps the lines the
// shop marked as its own. Every function takes the state lock holder.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// "Carbon 15% — Front Side Doors": the film label of the technology on the roll (null: no
// roll), then an em dash and the package name when there is one.
std::string pricing_line_desc(std::string_view tech_label, std::string_view package_name,
                              const Json* roll);

// The quote of `package_id` in `technology` (else `tech`), with labor when `include_labor`:
// ok, package_id, package_name, technology, technology_label, vlt_pct, line_desc,
// package_charge, include_labor, labor, labor_default, film_cost, used_ft, total_charge, profit,
// job_cost. An unknown package or technology is no error: its charge is 0.
Json pricing_quote(const StateLock&, const Json& payload);

// A reply and its HTTP status.
struct PricingReply {
  int status = 200;
  Json body;
};

// A new draft estimate from one package (no film is taken off any roll): ok, estimate, quote,
// invoice. 400 "Pick a package." / "Pick a film technology." / "Could not save invoice: …".
PricingReply pricing_create_invoice(const StateLock&, const Json& payload);

// Re-prices the open draft (or makes one) from the packages the selection matches, in the
// technology of the request or the active roll. Manual lines stay after the new lines; the
// customer's standing discount is taken off the package and labor lines.
PricingReply pricing_sync_estimate(const StateLock&, const Json& payload);

// The package lines the selection (`selected`, else the job's) matches, priced in the
// technology (`technology`, else the active roll's), for the cutting screen and the quote view;
// changes nothing but the built-in packages' migration. ok, technology, technology_label,
// matches (id, name, pieces, amount, line_desc), unpriced (pieces no package takes),
// package_total, labor (the labor line with `include_labor`, else 0), discount (the standing
// discount line a sync would add, or null), total.
Json pricing_match_selection(const StateLock&, const Json& payload);

}  // namespace vm
