// The update and what's-new routes.
#pragma once

namespace vm {

// GET and POST /api/updates/check, POST /api/updates/apply, GET /api/updates/progress,
// GET /api/whats-new, POST /api/whats-new/seen.
void register_updates_routes();

}  // namespace vm
