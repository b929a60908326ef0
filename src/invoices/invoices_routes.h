#pragma once

namespace vm {

// POST /api/estimate/save, GET /api/estimate/latest, POST /api/invoices/status|delete|rebuild.
void register_invoice_routes();
// The customer document, the branding preview and the shop logo.
void register_document_routes();
// The invoices hub: list, get, open, open-html, print, duplicate, payment.
void register_hub_routes();
// The spreadsheet downloads and the save to the Desktop folder.
void register_export_routes();
// The card payment page of a record: POST /api/estimate/checkout.
void register_checkout_routes();

}  // namespace vm
