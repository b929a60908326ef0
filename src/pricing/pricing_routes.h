// The price book's routes: the price book and its packages, the sync from kit patterns, quotes,
// the quick invoice, the estimate pricing sync and the cutting screen's package matches.
#pragma once

namespace vm {

void register_pricing_routes();
// GET and POST /api/labor/suggest.
void register_labor_routes();

}  // namespace vm
