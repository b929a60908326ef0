// Terms templates and the shop's payment link, as printed on every document.
#pragma once

#include "core/json.h"

#include <string>

namespace vm {

// The four built-in templates, key -> {"name", "body"}, in their order: standard, window_tint,
// ppf, custom.
const Json& INVOICE_TERMS_DEFAULTS();

// The defaults with the shop's saved templates (STATE invoice_terms_templates) laid over them
// (requires the state lock).
Json invoice_terms_templates();

struct PaymentLinkCheck {
  bool ok = true;
  std::string link;   // cleaned link, "" for none or refused
  std::string error;  // "" when ok
};

// Trims, puts "https://" in front of a bare host, refuses other schemes.
PaymentLinkCheck validate_shop_job_payment_link(const std::string& text);

// The settings' payment link validated again at each use, or "" (requires the state lock).
std::string shop_job_payment_link();

}  // namespace vm
