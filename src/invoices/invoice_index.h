// The durable index of every record (estimates/index.json) and its in-memory rows
// (STATE invoice_index). Every function takes the state lock itself.
#pragma once

#include "core/json.h"

#include <filesystem>

namespace vm {

std::filesystem::path EST_INDEX_PATH();

// The InvoiceSummary row of a record; null for a value that is not a record or has no id.
Json _invoice_summary(const Json& rec);

// Sorts the rows by `created` (newest first), keeps them in memory and writes index.json.
// Without an argument the in-memory rows are saved.
Json save_invoice_index(Json rows);
Json save_invoice_index();

// Replaces the record's row (or puts it first) and saves; returns the row (null without id).
Json upsert_invoice_index(const Json& rec);

// Reads every record file, writes back normalised statuses, and saves the rows.
Json rebuild_invoice_index();

// The rows of index.json; rebuilds when asked, when the file is missing or malformed, or when
// it has no rows while record files exist.
Json load_invoice_index(bool rebuild = false);

// Drops the row with this id from the rows (read from index.json when none are in memory)
// and saves.
void remove_from_invoice_index(const std::string& id);

}  // namespace vm
