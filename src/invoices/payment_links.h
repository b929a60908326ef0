// The shop's payment link and the pay link printed on a document. Only http and https
// addresses ever reach a document; the maker's own checkout links for this software are
// refused wherever a shop link belongs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_shell/settings_rules.h"
#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The maker's own checkout links (the sale of this software), with their identifying codes
// (the last path segment, lower-cased).
struct SoftwareBillingLink {
  const char* url;
  const char* code;
};
const std::vector<SoftwareBillingLink>& CORVANTA_SOFTWARE_PAYMENT_LINKS();

// The comparable core of a link: scheme://host[:port]/path lower-cased, without query,
// fragment or trailing "/"; "https://" assumed without a scheme.
std::string payment_link_core(std::string_view text);

// True for one of the maker's own checkout links, however typed (without scheme, with a query,
// or containing the link's code).
bool is_software_billing_url(std::string_view text);

// Trims; "" is accepted (no link). A bare host gains "https://"; any scheme other than http or
// https, or text that is not a web address, is refused, and so is a maker's link.
PaymentLinkCheck validate_shop_job_payment_link(std::string_view text);

// The settings' payment link validated again at each use, or "".
std::string shop_job_payment_link(const StateLock&);

// `url` when it is an absolute http or https address with a host and without blanks or
// control characters, else "": the only links a document carries.
std::string safe_web_link(std::string_view url);

// The pay link of one document.
struct PayLink {
  std::string url;        // "" without a link
  std::string hint_html;  // the paragraph shown instead of a link, or ""
  std::string source;     // "checkout", "payment_link" or ""
  std::string error;      // why a checkout link could not be had, or ""
  bool cached = false;    // a checkout link: it came from the cache
  long long amount_cents = 0;  // a checkout link: the amount it charges
  Json meta() const;      // {"source", "error"} (+ "cached", "amount_cents" for a checkout)
};

// The card checkout of the shop when it has a secret key, else the shop's payment link, else a
// hint (never for e-mail). Under the lock no session is created: `checkout` is the result of
// create_shop_estimate_checkout_session made for this record before the lock was taken (its
// link, or its error for the hint); without it, only a session already cached for the record's
// amount is used, and a key without one shows neither link nor hint.
PayLink resolve_estimate_pay_url(const StateLock&, const Json& rec, bool for_email,
                                 const Json* checkout = nullptr);

}  // namespace vm
