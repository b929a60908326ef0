// The durable index of every record (estimates/index.json) and its rows in memory. Functions
// that take the lock holder read or write the rows and the file.
#pragma once

#include <filesystem>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

std::filesystem::path EST_INDEX_PATH();

// The InvoiceSummary row of a record; null for a value that is not a record or has no id.
Json _invoice_summary(const Json& rec);

// Sorts the rows by `created` (newest first), keeps them in memory and writes index.json.
// Without an argument the in-memory rows are saved.
const Json& save_invoice_index(const StateLock&, Json rows);
const Json& save_invoice_index(const StateLock&);

// Replaces the record's row (or puts it first) and saves; returns the row (null without id).
Json upsert_invoice_index(const StateLock&, const Json& rec);

// Reads every record file, writes back normalised statuses, and saves the rows.
const Json& rebuild_invoice_index(const StateLock&);

// The rows in memory.
Json& invoice_index_rows(const StateLock&);

// The rows of index.json; rebuilds when asked, when the file is missing or malformed, or when
// it has no rows while record files exist.
const Json& load_invoice_index(const StateLock&, bool rebuild = false);

// Drops the row with this id from the rows (read from index.json when none are in memory)
// and saves.
void remove_from_invoice_index(const StateLock&, const std::string& id);

}  // namespace vm
