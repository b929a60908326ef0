// The shop's technicians (techs.json, in the order added). Other records copy a technician's
// name and id; nothing follows those copies, so renaming or deleting leaves them as they are.
// Every function requires the state lock; changes write techs.json before they return.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// Edits the technician the body's `id` names (name, and `active` when the key is present) or
// adds one. Throws UserError "Tech name is required." or "Tech not found.". Gives a copy.
Json upsert_tech(const StateLock&, const Json& payload);
// Removes every technician with the trimmed id; saves either way. {"ok", "deleted", "techs"}.
Json delete_tech(const StateLock&, const std::string& id);
// The whole list, inactive technicians included.
const Json& tech_public_list(const StateLock&);
// The technician with this id, or nullptr.
const Json* find_tech(const StateLock&, std::string_view id);
void save_techs(const StateLock&);

}  // namespace vm
