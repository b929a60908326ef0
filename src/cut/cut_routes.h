#pragma once

namespace vm {

// POST /api/cut, POST /api/test-square, POST /api/arch-job.
void register_cut_routes();

}  // namespace vm
