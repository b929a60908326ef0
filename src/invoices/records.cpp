/*
 * Turns loosely typed record fields into a fixed set of words and numbers. The status and kind
 * rules build on each other: a record without a stated kind is judged by its normalised status.
 * For the totals, apply_estimate_totals finds the lines through record_lines, sends the discount
 * through normalize_discount_fields and compute_discount_amount, and writes each result back into
 * the same record. Nothing is kept between calls.
 */
#include "invoices/records.h"

#include <algorithm>

#include "core/numbers.h"
#include "core/text.h"

namespace vm {

bool is_invoice_status(std::string_view word) {
  return std::any_of(INVOICE_STATUSES.begin(), INVOICE_STATUSES.end(),
                     [&](const char* s) { return word == s; });
}

std::string _normalize_invoice_status(const Json& value) {
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return "draft";
  std::string s = lower(trim(as_text(value)));
  if (s.empty() || s == "estimate") return "draft";
  if (s == "emailed" || s == "email_sent") return "sent";
  return is_invoice_status(s) ? s : "draft";
}

std::string status_before_send(const Json& rec) {
  // "open" and "sent" fall back to "draft" too: "emailed" is normalised to "sent" and then
  // returned as "draft".
  std::string st = _normalize_invoice_status(rec.is_object() ? rec.value("status", Json()) : Json());
  return (st == "paid" || st == "partial" || st == "void") ? st : "draft";
}

std::string _infer_doc_kind(const Json& rec) {
  if (!rec.is_object()) return "estimate";
  std::string kind = lower(trim(as_text(rec.value("doc_kind", Json()))));
  if (kind == "estimate" || kind == "invoice") return kind;
  std::string st = _normalize_invoice_status(rec.value("status", Json()));
  // Void counts as an invoice status here. A draft can still be an invoice, through either of the
  // stamps tested below.
  if (st != "draft") return "invoice";
  if (!as_text(rec.value("promoted_at", Json())).empty()) return "invoice";
  if (!as_text(rec.value("promoted_via", Json())).empty()) return "invoice";
  return "estimate";
}

double _parse_money(const Json& value, double fallback) {
  if (value.is_null()) return fallback;
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return fallback;
  auto n = read_number(value);
  return n ? *n : fallback;
}

std::string customer_name(const Json& contact) {
  std::string first, last;
  if (contact.is_object()) {
    first = trim(as_text(contact.value("first", Json())));
    last = trim(as_text(contact.value("last", Json())));
  }
  // The outer trim removes the joining blank when one part is missing: "" and "Lee" give " Lee",
  // then "Lee".
  std::string name = trim(first + " " + last);
  return name.empty() ? "Shop customer" : name;
}

Json* record_lines(Json& rec) {
  if (!rec.is_object()) return nullptr;
  auto li = rec.find("line_items");
  // A filled array wins over an empty one. An empty array is returned only when neither key holds
  // lines. The pointer leads into the record itself and must not outlive it.
  if (li != rec.end() && li->is_array() && !li->empty()) return &*li;
  auto l = rec.find("lines");
  if (l != rec.end() && l->is_array() && !l->empty()) return &*l;
  if (li != rec.end() && li->is_array()) return &*li;
  if (l != rec.end() && l->is_array()) return &*l;
  return nullptr;
}

// The cast only selects the other overload, which must go on reading with find: an insertion there
// would alter a const record.
const Json* record_lines(const Json& rec) { return record_lines(const_cast<Json&>(rec)); }

std::pair<std::string, double> normalize_discount_fields(Json& rec) {
  std::string type = lower(trim(as_text(rec.value("discount_type", Json()))));
  if (type == "$" || type == "usd" || type == "dollar" || type == "dollars" || type == "fixed")
    type = "amount";
  else if (type == "pct" || type == "%" || type == "percentage")
    type = "percent";
  if (type != "amount" && type != "percent") type = "";
  double value = _parse_money(rec.value("discount_value", Json()), 0.0);
  // A value left over from a removed or unknown type is zeroed, so it cannot come back into force.
  if (value < 0 || type.empty()) value = 0.0;
  rec["discount_type"] = type;
  rec["discount_value"] = value;
  return {type, value};
}

double compute_discount_amount(double subtotal, const std::string& type, double value) {
  double base = std::max(0.0, subtotal);
  if (value <= 0 || type.empty()) return 0.0;
  double d = 0.0;
  if (type == "percent")
    d = round_money(base * value / 100.0);
  else if (type == "amount")
    d = round_money(value);
  // 150 percent of 200.00 gives 300.00 and is cut to 200.00, so the taxable amount cannot fall
  // below zero.
  return std::clamp(d, 0.0, base);
}

Json& apply_estimate_totals(Json& rec, bool recompute_tax_from_rate) {
  double sum = 0.0;
  if (const Json* lines = record_lines(rec))
    for (const auto& line : *lines)
      if (line.is_object()) sum += _parse_money(line.value("amount", Json()), 0.0);
  // Lines of 120 and 80 with a 10 percent discount and a rate of 8.25 give subtotal 200, discount
  // 20, taxable 180, tax 14.85 and total 194.85.
  double subtotal = round_money(sum);
  rec["subtotal"] = subtotal;
  auto [type, value] = normalize_discount_fields(rec);
  double discount = compute_discount_amount(subtotal, type, value);
  rec["discount"] = discount;
  // Rounding comes before the cast because the cast truncates: 0.29 * 100 is slightly below 29 in
  // binary and would become 28.
  rec["discount_cents"] = static_cast<long long>(round_half_even(discount * 100.0, 0));
  double taxable = round_money(std::max(0.0, subtotal - discount));
  double rate = std::max(0.0, _parse_money(rec.value("tax_rate", Json()), 0.0));
  rec["tax_rate"] = rate;
  double tax = 0.0;
  if (recompute_tax_from_rate && rate != 0.0)
    tax = round_money(taxable * rate / 100.0);
  else
    tax = std::max(0.0, _parse_money(rec.value("tax_amount", Json()), 0.0));
  rec["tax_amount"] = tax;
  rec["total"] = round_money(taxable + tax);
  return rec;
}

}  // namespace vm
