// How deep a JSON text nests, found before any value is built: a body nested thousands of
// levels deep would otherwise exhaust the stack when its value is copied.
#pragma once

#include <string_view>

namespace vm {

// True when the JSON text, read from its start, opens more than `max_depth` arrays and objects
// inside each other (the outermost one is level 1) before any syntax error. Text that is not
// JSON before that point is not too deep.
bool json_nests_deeper_than(std::string_view text, int max_depth);

}  // namespace vm
