// Wires every module into the program: routes, /api/state fields and start-up steps.
#pragma once

namespace vm {

// Registers the frame's routes and every module's; call once before the start-up runs.
void register_modules();

}  // namespace vm
