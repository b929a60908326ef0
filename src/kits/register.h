#pragma once

namespace vm {

// The kit routes, the /api/state fields of the job and catalog, start-up step 19 (the kit
// catalog) and the reload of a selected kit.
void register_kits();

}  // namespace vm
