// The current job: which kit, which of its pieces are selected, and the loaded pieces with
// their applied scale. Never stored; empty at start-up.
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

// Names of the typical selection: the first two whose upper-case form begins with
// "LEFT FRONT ROLLUP" or "RIGHT FRONT ROLLUP" when there are two, else the first two that
// contain "FRONT ROLLUP".
Json typical_selected(const Json& names);

// True for the kit ids that stand for no kit: "", "__clear__", "__none__", "__empty__".
bool is_no_kit_id(const std::string& kit_id);

// Makes the kit the job, loads its selected pieces in kit order with their applied scale and
// nests them; `selected` null means the typical selection. A piece that cannot be found or
// read is skipped with a printed "skip" line. An unknown kit id empties the job. Throws
// UserError for a kit without label or pieces, a piece without a name, or a catalog entry
// without an id (requires the state lock).
void load_kit(const Json& kit_id, const Json& selected);

// Empties the job and gives NestFields (requires the state lock).
Json clear_selected_kit();

}  // namespace vm
