// What a nest costs the shop and what it sells for, on the active roll.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The job cost record of `used_in` inches of a job in `job_mode` on the active roll: used_in,
// used_ft, cost_per_ft, film_cost, cost, labor, price_per_ft, sell_film, job_total, profit,
// margin, remaining_ft, remaining_after_ft, profit_hint. Labor is part of the price, never of
// the cost. Reads the price book of the settings.
Json job_cost(const StateLock&, double used_in, const std::string& job_mode);

// The same for the current job's nest. A job nested tight adds nest_mode "tight",
// standard_used_ft (what the standard nest would use), saved_ft (the difference, feet) and
// saved_film (that difference at the sell price per foot, money).
Json job_cost(const StateLock&);

}  // namespace vm
