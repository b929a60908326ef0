// The customer document: one self-contained HTML page per record (estimate or invoice), branded
// with the shop identity, that prints on one Letter or A4 sheet for an ordinary job. Every
// value is escaped for where it lands (text, attribute, URL) and the page allows no script.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"
#include "invoices/branding.h"
#include "invoices/payment_links.h"

namespace vm {

// The page's policy, in its head and in the reply header: no script, no outside loads; only
// its own style sheet and data-URL images.
inline constexpr const char* DOCUMENT_CSP =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'";

// What a document shows besides its record.
struct DocumentContext {
  InvoiceBranding branding;
  PayLink pay;
};

// The document of a record. `for_email` leaves out the logo image and the pay hint. Pure.
std::string render_estimate_document(const Json& rec, const DocumentContext& ctx,
                                     bool for_email = false);

// The document with the current branding and pay link (requires the state lock). `checkout` is
// a checkout session result made for the record before the lock was taken (see
// resolve_estimate_pay_url); without it only a cached session is used.
std::string estimate_html(const StateLock&, const Json& rec, bool for_email = false,
                          const Json* checkout = nullptr);
std::string estimate_email_html(const StateLock&, const Json& rec);

// The sample record of the branding preview; never a real customer's data.
Json branding_preview_estimate(const StateLock&);

// "$" and two decimals ("$-15.00" for -15).
std::string document_money(double amount);

}  // namespace vm
