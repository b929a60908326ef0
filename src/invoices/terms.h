// Terms templates, as printed on every document (the payment link rules are beside them).
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "invoices/payment_links.h"

namespace vm {

// The four built-in templates, key -> {"name", "body"}, in their order: standard, window_tint,
// ppf, custom.
const Json& INVOICE_TERMS_DEFAULTS();

// The defaults with the shop's saved templates laid over them.
Json invoice_terms_templates(const StateLock&);

// Start-up: the shop's saved templates are the setting `invoice_terms_templates`, or none when
// that is missing or empty.
void load_terms_templates(const StateLock&);

}  // namespace vm
