// Piece-to-package matching: the selected pieces of a kit turned into package lines, multi-piece
// packages first; and the price book kept in step with the kit catalog (a draft package with
// zero prices for every window family that no package covers yet).
#pragma once

#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The matched package lines for the piece names (a list; other values give none) against the
// package list: each line a copy of its Package with `_covered_pieces` (the piece names it
// covers, in the order taken) and `_match_qty` 1, ordered by window family. A package may give
// several lines. Missing tags of the packages are filled in (in memory only); packages without
// an id take no part.
Json match_packages_for_selection(const Json& selected, Json& packages);

// Every piece name of the loaded kit catalog, of both catalog.json files (data folder, then
// beside the program) and the pattern files in the kits folders, once each, in that order
// (requires the state lock).
std::vector<std::string> collect_pattern_piece_names(const StateLock&);

// Adds draft packages for the window families of the kit patterns (or of the body's
// `piece_names`) that no package covers; never changes an existing package's prices. Gives the
// sync result: ok, added, added_count, tags_filled, piece_names, packages, price_book, message,
// note.
Json sync_packages_from_patterns(const StateLock&, const Json& payload);

// The same, quiet, after a kit import: any failure is given as ok false with its message.
Json auto_sync_packages_from_patterns(const StateLock&);

}  // namespace vm
