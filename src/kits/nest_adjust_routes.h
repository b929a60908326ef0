// Hand adjustment of the current job's nest: POST /api/nest/adjust.
#pragma once

namespace vm {

void register_nest_adjust_routes();

}  // namespace vm
