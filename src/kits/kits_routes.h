#pragma once

namespace vm {

// GET /api/kits; POST /api/kit, /api/nest, /api/patterns/status, /api/patterns/calibrate,
// /api/patterns/clear-calibration.
void register_kits_routes();

}  // namespace vm
