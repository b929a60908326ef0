// The shop's edits of the film catalog: its own films, changes and hiding of catalog rows, and
// its film technologies. Each edit re-reads film_catalog_custom.json, changes it and writes it
// whole; all require the state lock. Failures throw UserError (answered 400) or
// FilmNotFoundError (answered 404) before anything changes.
#pragma once

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

class FilmNotFoundError : public UserError {
 public:
  using UserError::UserError;
};

// Adds a CustomFilm from brand, line, vlt/vlt_pct/vlt_custom, sizes/size,
// list_price/suggested_list_price and kind; gives the stored film.
Json add_custom_film(const StateLock&, const Json& payload);

// Changes a shop film ("c:" id) or a catalog row (any other id): brand, line, vlt/vlt_pct,
// sizes, list_price, hidden, and for shop films delete.
void update_catalog_row(const StateLock&, const Json& payload);

// Renames or (without id) adds a technology; gives the stored technology.
Json save_technology(const StateLock&, const Json& payload);

// Deactivates a built-in technology, removes any other.
void delete_technology(const StateLock&, const Json& id);

}  // namespace vm
