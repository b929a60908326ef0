// What the estimates room keeps in memory: the current record, the index rows, the shop's terms
// templates and the ids this process has handed out.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// One InvoiceSummary row of the index (estimates/index.json), in its key order.
struct InvoiceRow {
  std::string id;
  std::string status;
  std::string doc_kind;
  std::string created;
  std::string updated;
  std::string due_date;
  std::string customer;
  std::string email;
  std::string phone;
  std::string vin;
  std::string vehicle;
  std::string year;
  std::string make;
  std::string model;
  double total = 0.0;  // dollars, rounded to cents
  std::string tech;
  std::string film;
  std::string project_id;
  std::string inspection_status;
  long long inspection_photos = 0;
  bool has_inspection = false;
  // A row read from index.json in any other shape (other keys, other order, other types) is
  // kept and written back exactly as read: `raw` holds it, and of the fields above only `id`
  // and `created` are set (their text), for matching and sorting. Empty for a typed row.
  std::optional<Json> raw;
  bool id_is_text = true;  // false for a raw row whose id is not a JSON string

  Json to_json() const;

  // The row's text in index.json, written the first time the index is written with it, so that
  // a save writes only the rows that changed. A row is therefore never edited in place: a change
  // replaces the row whole (upsert_invoice_index), which starts without a text.
  mutable std::string index_text;
};
using InvoiceRows = std::vector<InvoiceRow>;

struct InvoicesState {
  Json last_estimate;                     // the current EstimateRecord (open), or null
  InvoiceRows index;                      // the index rows, newest first
  Json terms_templates = Json::object();  // the shop's saved terms templates
  // Ids handed out by this process. A reserved id stays taken even when its record never
  // reaches the disk, so no later record can claim a half-used id.
  std::set<std::string> reserved_ids;
};

InvoicesState& invoices_state(const StateLock&);

}  // namespace vm
