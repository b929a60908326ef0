// The customer's standing discount as a document line, and the tests that tell who put a line
// on a draft (pricing, earlier automatic pricing, or the shop by hand).
#pragma once

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The Customer of the current job (by the contact's or the job's customer id, else the customer
// the contact belongs to), else the job's contact record (requires the state lock).
Json _active_customer_record(const StateLock&);

// The standing discount line for these lines (a list of LineItems), or null: "Customer
// discount (15%) — Acme Fleet" with the negative amount, source "pricing-discount",
// customer_id, discount_percent and discount_amount. The discount is taken off the positive
// lines only and never exceeds them (requires the state lock).
Json customer_discount_line(const StateLock&, const Json& lines);

// The same from a customer record, without the state (for tests and benchmarks).
Json discount_line_for_customer(const Json& customer, const Json& lines);

// A line the shop marked as its own: source manual, custom, shop or shop-manual, or `manual`
// or `shop_added` exactly true.
bool _is_explicit_manual_line(const Json& line);

// A line that looks like earlier automatic pricing although it carries no marker (a package
// name or film technology after an em dash, a window family, install labor, a customer
// discount) on the record `rec`. Leans towards true: a stale package line that stayed would
// stack with the new one.
bool _is_auto_pricing_residue(const Json& line, const Json& rec);

// A line pricing put there: source beginning with "pricing", or a package_id.
bool is_pricing_line(const Json& line);

}  // namespace vm
