// The durable index of every record (estimates/index.json) and its rows in memory. Functions
// that take the lock holder read or write the rows and the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"
#include "invoices/invoices_state.h"

namespace vm {

std::filesystem::path EST_INDEX_PATH();

// The InvoiceSummary row of a record; null for a value that is not a record or has no id.
Json _invoice_summary(const Json& rec);
// The same row typed; nullopt where _invoice_summary gives null.
std::optional<InvoiceRow> invoice_row(const Json& rec);

// The rows as JSON values, and as the reply text of that array (written from the rows).
Json invoice_rows_json(const InvoiceRows& rows);
std::string invoice_rows_reply_text(const InvoiceRows& rows);
// One row's reply text.
std::string invoice_row_reply_text(const InvoiceRow& row);
// An entry of index.json as the index keeps it: typed when it has exactly the row's keys, in
// order and of the row's types, else kept as read (InvoiceRow::raw).
InvoiceRow index_row_as_read(Json entry);
// The text of index.json for these rows, as dump_store writes the file's object.
std::string invoice_index_text(const InvoiceRows& rows, std::string_view updated);

// Sorts the rows by `created` (newest first), keeps them in memory and writes index.json.
// Without an argument the in-memory rows are saved.
const InvoiceRows& save_invoice_index(const StateLock&, InvoiceRows rows);
const InvoiceRows& save_invoice_index(const StateLock&);

// Replaces the record's row (or puts it first) and saves; returns the row (null without id).
Json upsert_invoice_index(const StateLock&, const Json& rec);

// Reads every record file (several at a time), writes back normalised statuses, and saves the
// rows.
const InvoiceRows& rebuild_invoice_index(const StateLock&);

// The rows in memory.
InvoiceRows& invoice_index_rows(const StateLock&);

// The rows of index.json; rebuilds when asked, when the file is missing or malformed, or when
// it has no rows while record files exist.
const InvoiceRows& load_invoice_index(const StateLock&, bool rebuild = false);

// Start-up, after the index is read: record files written after index.json (the program stopped
// between a record and its row) get their rows again, rows whose record file is gone are
// dropped, and the index is saved when anything changed. Gives the number of rows changed.
size_t catch_up_invoice_index(const StateLock&);

// Drops the row with this id from the rows (read from index.json when none are in memory)
// and saves.
void remove_from_invoice_index(const StateLock&, const std::string& id);

}  // namespace vm
