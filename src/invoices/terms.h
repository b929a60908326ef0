// Terms templates and the shop's payment link, as printed on every document.
#pragma once

#include <string>

#include "app_shell/settings_rules.h"  // PaymentLinkCheck
#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The four built-in templates, key -> {"name", "body"}, in their order: standard, window_tint,
// ppf, custom.
const Json& INVOICE_TERMS_DEFAULTS();

// The defaults with the shop's saved templates laid over them.
Json invoice_terms_templates(const StateLock&);

// Start-up: the shop's saved templates are the setting `invoice_terms_templates`, or none when
// that is missing or empty.
void load_terms_templates(const StateLock&);

// Trims, puts "https://" in front of a bare host, refuses other schemes.
PaymentLinkCheck validate_shop_job_payment_link(const std::string& text);

// The settings' payment link validated again at each use, or "".
std::string shop_job_payment_link(const StateLock&);

}  // namespace vm
