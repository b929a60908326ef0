#pragma once

namespace vm {

// The /api/state fields this room owns until their modules take them over.
void register_shell_fields();

}  // namespace vm
