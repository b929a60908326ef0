#pragma once

namespace vm {

// Routes of the cut, the test square and flat-glass jobs.
void register_cut();

}  // namespace vm
