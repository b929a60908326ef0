#pragma once

namespace vm {

// Start-up step 5: the calibration store.
void register_pattern_scale();

}  // namespace vm
