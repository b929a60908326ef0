// POST /api/settings: the Admin screen's save of the shop settings.
#pragma once

namespace vm {

// Registers the settings route (called once from the application's wiring).
void register_settings_routes();

}  // namespace vm
