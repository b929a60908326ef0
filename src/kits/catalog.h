// The kit catalog `catalog.json`: the Kit list (open records: keys this version does not know
// are kept), its version stamp and its scale regime ("legacy-local-v1" or "founder-v1").
//
// File forms read: an object with `version` (else `catalog_version`), `pattern_pipeline` and
// `kits` (else `catalog`); or, the older form, a bare array of kits.
#pragma once

#include <functional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct KitCatalog {
  Json kits = Json::array();                         // the Kit records, in catalog order
  std::string version;                               // the catalog's version stamp
  std::string pattern_pipeline = "legacy-local-v1";  // the scale regime
};

// The catalog in memory (requires the state lock).
KitCatalog& kit_catalog(const StateLock&);

// True when the catalog's regime is "founder-v1".
bool founder_regime(const StateLock&);

// Where a catalog without a version takes one from (the film catalog's version as read); set
// by the film room at registration.
void set_catalog_version_fallback(std::function<std::string(const StateLock&)> fn);

// Reads the data folder's catalog.json when it exists, else the one beside the program. A
// data-folder file that does not parse falls back to the copy beside the program, with one printed
// line; when nothing parses the catalog is empty (requires the state lock).
void load_catalog_file(const StateLock&);

// Writes `version`, `pattern_pipeline` and `kits` to the data folder's catalog.json, in every
// kind of run (the file load_catalog_file reads first); final newline (requires the state
// lock). Throws on a failed write.
void save_catalog_file(const StateLock&);

// The newest of the catalog's version and the data folder's catalog.json version; "0" when
// both are empty (requires the state lock).
std::string local_pattern_version(const StateLock&);

// KitSummary per kit, in catalog order: id, label, year, make, model, piece_count, pieces, and
// `shop_local` true after them for a kit the shop imported (so the kit list can mark it and
// offer Delete); other kits carry no such key (requires the state lock).
Json kit_summaries(const StateLock&);
// kit_summaries in the reply form, written straight from the catalog (requires the state lock).
std::string kit_summaries_text(const StateLock&);

// The kit whose id is exactly `kit_id`, or nullptr. Throws UserError when an entry scanned
// before it has no id (the pointer lives until the catalog changes).
const Json* find_kit(const StateLock&, const std::string& kit_id);

}  // namespace vm
