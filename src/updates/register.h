// Wires the updates room: its routes, its /api/state field and its start-up step.
#pragma once

namespace vm {

void register_updates();

}  // namespace vm
