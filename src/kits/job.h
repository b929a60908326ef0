// Loading a kit into the job and clearing the job.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"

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
// without an id, before the job changes.
void load_kit(const StateLock&, const Json& kit_id, const Json& selected);

// Loads the current kit again with the current selection (after a calibration changes).
void reload_current_kit(const StateLock&);

// Empties the job and gives NestFields.
Json clear_selected_kit(const StateLock&);

}  // namespace vm
