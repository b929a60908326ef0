#pragma once

namespace vm {

// POST /api/estimate/save, GET /api/estimate/latest, POST /api/invoices/status|delete|rebuild.
void register_invoice_routes();

}  // namespace vm
