// Gives the settings the hooks of the rooms that are part of this build.
#pragma once

namespace vm {

// Fills settings_room_hooks() (called once, while the modules register).
void wire_settings_hooks();

}  // namespace vm
