// POST /api/window/invoice and POST /api/window/invoice/close: the windows of single invoices.
#pragma once

#include <string>

#include "core/json.h"

namespace vm {

// The reply of opening (or bringing forward) the window of estimate `est_id`. Any thread; takes
// the state lock itself, and never holds it while the window work runs.
Json open_native_invoice_window(const std::string& est_id);
// The reply of closing the window of `est_id`, or every invoice window when it is empty.
Json close_native_invoice_window(const std::string& est_id);

void register_window_routes();

}  // namespace vm
