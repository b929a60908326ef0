// The record rules of estimates and invoices: statuses, document kinds, lenient money reading,
// the customer's display name and the totals arithmetic. Records are open JSON objects: every
// operation edits the record it was given and leaves keys it does not know alone.
#pragma once

#include "core/json.h"
#include "crm/vehicle_parts.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace vm {

// Statuses in their order: a record is a draft until it is cut or sent, then an invoice status.
inline constexpr std::array<const char*, 6> INVOICE_STATUSES = {"draft", "open",    "sent",
                                                                "paid",  "partial", "void"};
inline constexpr std::array<const char*, 2> DOC_KINDS = {"estimate", "invoice"};

bool is_invoice_status(std::string_view word);

// "estimate" -> "draft", "emailed"/"email_sent" -> "sent", anything unknown (or null, "",
// false) -> "draft"; trimmed and lower-cased first.
std::string _normalize_invoice_status(const Json& value);

// The status a record is stored with while it is being e-mailed: "draft" (a delivery promotes
// it to "sent" afterwards), except that a paid, partly paid or void invoice keeps its status,
// so re-sending an invoice never shows a recorded payment as unpaid.
std::string status_before_send(const Json& rec);

// "estimate" or "invoice": a stated kind wins, else an invoice status or a promotion stamp.
std::string _infer_doc_kind(const Json& rec);

// Null or "" give `fallback`; otherwise the value read as a decimal number, or `fallback` when
// it does not read as one.
double _parse_money(const Json& value, double fallback = 0.0);

// The trimmed first and last name joined by a blank, else "Shop customer".
std::string customer_name(const Json& contact);

// The record's lines: `line_items`, or `lines` when that is missing or empty. Null when neither
// is an array.
Json* record_lines(Json& rec);
const Json* record_lines(const Json& rec);

// Normalises `discount_type` ("" | "amount" | "percent") and `discount_value` (>= 0, 0 with no
// type), stores both back and returns them.
std::pair<std::string, double> normalize_discount_fields(Json& rec);

// The discount in dollars, clamped to 0 .. max(0, subtotal).
double compute_discount_amount(double subtotal, const std::string& type, double value);

// subtotal -> discount -> tax -> total. With `recompute_tax_from_rate` and a non-zero rate the
// tax amount follows the rate; otherwise a typed tax amount is kept as a flat amount.
Json& apply_estimate_totals(Json& rec, bool recompute_tax_from_rate);

}  // namespace vm
