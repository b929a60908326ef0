#pragma once

namespace vm {

// The plotter's routes, its /api/state fields and its start-up step (step 9, after the seed).
void register_plotter();
void register_plotter_routes();

}  // namespace vm
