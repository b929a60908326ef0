// Wires the people-and-jobs room: its start-up step and its /api/state fields.
#pragma once

namespace vm {

void register_crm();

}  // namespace vm
