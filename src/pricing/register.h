// Wires the pricing room: its routes, its start-up step and its /api/state fields.
#pragma once

namespace vm {

void register_pricing();

}  // namespace vm
