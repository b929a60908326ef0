#pragma once

namespace vm {

// GET /api/rolls, POST /api/rolls, /api/rolls/select, /api/rolls/update, /api/rolls/delete,
// /api/rolls/weigh.
void register_roll_routes();

}  // namespace vm
