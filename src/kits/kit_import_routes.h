// Routes of the shop's own kits: POST /api/kits/import and POST /api/kits/delete.
#pragma once

#include <functional>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

void register_kit_import_routes();

// Runs after every import, under the state lock, with the reply being built (its `packages`
// is an empty list until an extension fills it). The price book registers its quiet package
// sync here. Register at start-up only.
void add_kit_import_extension(std::function<void(const StateLock&, Json& reply)> fn);

}  // namespace vm
