// The kit catalog `catalog.json`: STATE `catalog` (the Kit list), `catalog_version` and
// `catalog_pattern_pipeline` ("legacy-local-v1" or "founder-v1").
//
// File forms read: an object with `version` (else `catalog_version`), `pattern_pipeline` and
// `kits` (else `catalog`); or, the older form, a bare array of kits.
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

// Reads the data folder's catalog.json when it exists, else the one beside the program, into
// STATE. A data-folder file that does not parse falls back to the copy beside the program,
// with one printed line; when nothing parses the catalog is empty (requires the state lock).
void load_catalog_file();

// Writes `version`, `pattern_pipeline` and `kits` to catalog.json: the data folder's in the
// packaged application, the program folder's in a development run; final newline (requires
// the state lock). Throws on a failed write.
void save_catalog_file();

// The newest of STATE `catalog_version` and the data folder's catalog.json version; "0" when
// both are empty (requires the state lock).
std::string local_pattern_version();

// KitSummary per kit, in catalog order: id, label, year, make, model, piece_count, pieces
// (requires the state lock).
Json kit_summaries();

// The kit whose id is exactly `kit_id`, or nullptr. Throws UserError when an entry scanned
// before it has no id (requires the state lock; the pointer lives until STATE changes).
const Json* find_kit(const std::string& kit_id);

}  // namespace vm
