// What the current nest costs the shop and what it sells for, on the active roll.
#pragma once

#include "core/json.h"

namespace vm {

// The job cost record of STATE used (inches) on the active roll: used_in, used_ft, cost_per_ft,
// film_cost, cost, labor, price_per_ft, sell_film, job_total, profit, margin, remaining_ft,
// remaining_after_ft, profit_hint. Labor is part of the price, never of the cost. Reads the
// price book saved in STATE settings price_book (requires the state lock).
Json job_cost();

}  // namespace vm
