#pragma once

namespace vm {

// Routes, state fields and start-up steps of the estimate and invoice records.
void register_invoices();

}  // namespace vm
