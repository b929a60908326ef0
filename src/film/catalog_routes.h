#pragma once

namespace vm {

// GET /api/catalog, POST /api/catalog/custom, /api/catalog/update, /api/technologies/save,
// /api/technologies/delete.
void register_catalog_routes();

}  // namespace vm
