// The film catalog: the built-in file, the shop's custom catalog film_catalog_custom.json and
// their merge, flattened into the rows the front end lists. Catalogs are open documents: keys
// this version does not know are kept. Functions that take the lock holder read or change the
// catalogs in memory.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct FilmCatalogState {
  Json builtin = Json::object();  // the film catalog as read
  Json custom = Json{{"films", Json::array()},
                     {"hidden", Json::array()},
                     {"updates", Json::object()}};  // the shop's edits
  Json merged = Json::object();                     // the two merged
};

FilmCatalogState& film_catalog_state(const StateLock&);

// Start-up and after a catalog update: reads film_catalog.json from the data folder when it
// exists, else from ROOT (missing, unreadable or not an object: empty), then the custom catalog,
// then merges.
void load_film_catalog(const StateLock&);

// The five built-in technologies: carbon, ceramic, ppf active; dyed, metalized inactive.
Json default_film_technologies();
// No films, hidden rows or updates, and the default technologies.
Json empty_custom_catalog();

// Re-reads film_catalog_custom.json into memory and gives it.
Json load_custom_catalog(const StateLock&);
// Puts `data` into memory and writes the file whole. Throws on a failed write.
void save_custom_catalog(const StateLock&, const Json& data);
// Writes the custom catalog in memory.
void save_custom_catalog(const StateLock&);

// Builds the merged catalog from the built-in one (never changed) and the custom catalog.
Json merge_film_catalog(const StateLock&);

// The FilmRow list of a merged catalog.
Json flatten_catalog(const StateLock&, const Json& cat);
Json flatten_catalog(const StateLock&);

// Re-reads the custom catalog, merges: ok, catalog, films (rows), custom, technologies.
Json catalog_payload(const StateLock&);

// Copies of the custom catalog's technologies that are objects with a non-empty name; only
// those whose `active` is not false unless `include_inactive`. Re-reads the custom file.
Json film_technologies(const StateLock&, bool include_inactive);

// "Nano Ceramic" -> "nano-ceramic"; "tech-" and eight random hex digits when nothing is left.
std::string _technology_id(std::string_view name);

// Size ids from text ("a, b; c"), a list, or null/empty (a copy of `fallback`).
Json _parse_sizes(const Json& val, const Json& fallback = Json::array());

// The first brand of `cat` (object or plain-text name) whose normalised name matches; nullptr
// when none. The pointer lives until `cat` changes.
Json* find_brand(Json& cat, const Json& name);
const Json* find_brand(const Json& cat, const Json& name);
// The first line of an object brand whose normalised name matches; nullptr for none or for a
// plain-text brand.
Json* find_line(Json& brand, const Json& name);
const Json* find_line(const Json& brand, const Json& name);

// "b:geoshield|apex ultra|5" (null VLT: nothing after the last bar), or "c:<custom_id>".
std::string film_row_id(const Json& brand, const Json& line, const Json& vlt,
                        const std::string& custom_id = "");

// The merged catalog's first SizePreset whose id is exactly `size_id`, or null.
Json lookup_size(const StateLock&, const std::string& size_id);

// The catalog list price of a roll, or null (no size, "custom", unknown line, no price).
Json lookup_suggested_list(const StateLock&, const Json& brand, const Json& line,
                           const Json& vlt_pct, const std::string& size_id);

}  // namespace vm
