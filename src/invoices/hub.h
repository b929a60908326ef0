// The invoices hub: the list of every estimate and invoice with search and filters (computed
// from the index rows at each request), and the actions on one record: view, open for editing,
// open its document in the system browser, duplicate, record a payment. Functions that take
// the lock holder read the index rows, the records and the current estimate (requires the
// state lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"
#include "invoices/estimate_store.h"

namespace vm {

// A calendar date.
struct CalendarDate {
  int year = 0, month = 0, day = 0;
  // Days since 1970-01-01 (negative before).
  long days() const;
  bool operator<(const CalendarDate& o) const { return days() < o.days(); }
  bool operator>(const CalendarDate& o) const { return days() > o.days(); }
};
// The local date of today.
CalendarDate today_local();

// "" gives nothing; a text with "T" is an ISO 8601 date-time ("Z" or an offset allowed) read
// for its date as written; any other text is read from its first ten characters (YYYY-MM-DD).
std::optional<CalendarDate> _parse_iso_date(std::string_view value);

// The filters of the hub list (and of the spreadsheet export).
struct InvoiceListQuery {
  std::string q;                      // substring of the row text or the record's search text
  std::string status;                 // one status, or "" / "all"
  std::string date_from;              // created on or after (YYYY-MM-DD or a date-time), or ""
  std::string date_to;                // created on or before, or ""
  bool unpaid = false;                // leaves out "paid" and "void"
  bool overdue = false;               // only sent invoices past due by overdue_days
  std::string overdue_days;           // whole days; "" or unreadable gives 30, at least 1
  std::optional<CalendarDate> today;  // the day the overdue rule counts from (tests); local today
  size_t limit = 0;  // rows carried in the reply (0 = all); `count` and `total_sum` cover all
};

// {"ok", "invoices": listed rows, "count", "total_sum", "filters"}. A listed row is the index
// row with `status` normalised again, `overdue` and `unpaid`.
Json list_invoices(const StateLock&, const InvoiceListQuery& query);
// The same reply as text (dump_reply form), written without copying the rows: the hub's list of
// 10,000 rows is several megabytes.
std::string list_invoices_reply_text(const StateLock&, const InvoiceListQuery& query);

// Lower-case search text of a record (id, customer, vehicle, status, tech, the contact's names,
// e-mail, phone and VIN, the vehicle parts, the piece names and the film).
std::string _invoice_haystack(const Json& rec);
// Lower-case search text of an index row.
std::string invoice_row_haystack(const Json& row);

// The stored label of a payment method: "Cash", "Check", "Card", "Venmo", "Zelle", "Cash App",
// "Other", else the text as typed (trimmed, at most 40 characters).
std::string payment_method_label(std::string_view given);

// GET /api/invoices/get: the record, its row and its inspection view (null until inspections
// are linked); 404 "Invoice not found.".
OpReply get_invoice(const StateLock&, const std::string& id);

// POST /api/invoices/open: the record becomes the current estimate and its contact and vehicle
// the current job's; `tech` (when given) is set on the record in memory. Nothing is written.
OpReply open_invoice_for_editing(const StateLock&, const std::string& id,
                                 const std::optional<std::string>& tech);

// A copy of the record as a new draft with a fresh id: no payment, paid, void, sent or balance
// stamps; the kind, lines, totals, deposit, terms, contact and links kept. It is stored and
// becomes the current estimate. 404 "Invoice not found.".
OpReply duplicate_invoice(const StateLock&, const std::string& id);

// Records a payment: with `mark_paid` the whole total; else `amount` (null for none) is added
// to the amount paid ("partial" above 0, "paid" at the total). `method` (null for none) becomes
// the payment method label. 404 "Invoice not found." or "Invalid payment amount.".
OpReply record_invoice_payment(const StateLock&, const std::string& id, const Json& amount,
                               bool mark_paid, const Json& method);

// Writes the record's document (X.html) and gives the address that shows it:
// `base` + "/api/invoices/html?id=" + the encoded id (+ "&autoprint=1"). The caller opens it
// in the browser without the lock. 400 "Invoice id required." or "Invoice not found.".
struct InvoiceOpen {
  OpReply refusal;  // status 200 when the document is ready
  std::string url;
};
InvoiceOpen prepare_invoice_open(const StateLock&, const std::string& id, bool autoprint,
                                 const std::string& base);

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view s);

}  // namespace vm
