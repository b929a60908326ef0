/*
 * Checks payment links and picks the one a customer's document carries. A pasted link is trimmed,
 * given a scheme when it has none, tested for shape and compared with the listed software billing
 * links, which are refused. resolve_estimate_pay_url then prefers a card checkout, falls back to
 * the shop's checked link, and may otherwise return a hint to show in place of a link.
 */
#include "invoices/payment_links.h"

#include <cctype>
#include <optional>

#include "app_shell/settings_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "invoices/checkout.h"

namespace vm {
namespace {

constexpr const char* LINK_SCHEME_MESSAGE =
    "Payment link must be an https URL from your Stripe account.";

struct UrlParts {
  std::string scheme, authority, path;  // path without query and fragment
};

// scheme://authority/path... of a text that has "://"; nullopt without a scheme or a host.
std::optional<UrlParts> split_url(std::string_view t) {
  size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts u;
  u.scheme = std::string(t.substr(0, sep));
  std::string_view rest = t.substr(sep + 3);
  // The host part ends at the first slash, question mark or hash. After the scheme,
  // "host:8080/a/b?x=1" gives the authority "host:8080" and the path "/a/b", while "host?x=1"
  // gives an empty path.
  size_t end = rest.find_first_of("/?#");
  u.authority = std::string(rest.substr(0, end));
  if (u.authority.empty()) return std::nullopt;
  if (end != std::string_view::npos) {
    std::string_view tail = rest.substr(end);
    size_t q = tail.find_first_of("?#");
    u.path = std::string(tail.substr(0, q));
  }
  return u;
}

bool host_ok(std::string_view authority) {
  std::string_view host = authority;
  size_t colon = authority.rfind(':');
  // Bracketed IPv6 addresses are handled first, because their inner colons would otherwise be
  // taken for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : authority.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    std::string_view after = authority.substr(close + 1);
    // With nothing after the bracket, the address is accepted only if it is not empty: "[]" has
    // close == 1 and fails.
    if (after.empty()) return close > 1;
    if (after.front() != ':' || after.size() < 2) return false;
    for (char c : after.substr(1))
      if (c < '0' || c > '9') return false;
    return close > 1;
  }
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // A colon must be followed by one to five digits, so "host:" is refused.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  // Only ASCII letters, digits, hyphens and dots pass, so an international name has to be given in
  // its punycode form.
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

const std::vector<SoftwareBillingLink>& CORVANTA_SOFTWARE_PAYMENT_LINKS() {
  // Each code must consist of lowercase letters and digits only, because is_software_billing_url
  // looks for it in text reduced to those characters.
  static const std::vector<SoftwareBillingLink> links = {
      {"https://buy.stripe.com/9AQ3cf5Wn1Lk0Vq7ss", "9aq3cf5wn1lk0vq7ss"}};
  return links;
}

// Reduces a link to a form for comparing, not for opening: scheme added, query and fragment
// dropped, lowercased, trailing slashes removed. "Host/A/?x=1" and "host/a" give the same result.
std::string payment_link_core(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return "";
  std::string with_scheme = t.find("://") == std::string::npos ? "https://" + t : t;
  if (auto u = split_url(with_scheme))
    return strip_trailing_slashes(lower(u->scheme + "://" + u->authority + u->path));
  // Reached when the text has no usable scheme or host, such as "://x"; it is still lowercased and
  // cut at the query.
  std::string cut = lower(t);
  size_t q = cut.find_first_of("?#");
  if (q != std::string::npos) cut.resize(q);
  return strip_trailing_slashes(cut);
}

bool is_software_billing_url(std::string_view text) {
  if (trim_view(text).empty()) return false;
  std::string core = payment_link_core(text);
  // Dropping punctuation and blanks lets a code be found even when it is broken up, as "ab-c.d"
  // becomes "abcd".
  std::string squeezed;
  for (char c : lower(text))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) squeezed += c;
  for (const auto& link : CORVANTA_SOFTWARE_PAYMENT_LINKS()) {
    // Containment is tested both ways: a listed link with more path behind it matches, and so does
    // just the beginning of one, such as its scheme and host.
    std::string maker = payment_link_core(link.url);
    if (!core.empty() && (core == maker || core.find(maker) != std::string::npos ||
                          maker.find(core) != std::string::npos))
      return true;
    if (squeezed.find(link.code) != std::string::npos) return true;
  }
  return false;
}

// Returns the text unchanged or an empty string. It does not trim, so a leading blank is enough
// for a refusal.
std::string safe_web_link(std::string_view url) {
  std::string_view t = url;
  for (char c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    // Blanks and controls never belong in a link; quotes, angle brackets and backslashes are
    // refused too, so no later context can be broken out of.
    if (u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
        c == '`')
      return "";
  }
  if (!starts_with_icase(t, "https://") && !starts_with_icase(t, "http://")) return "";
  auto u = split_url(t);
  // Text before an '@' would be user information rather than the host, so such links are refused.
  if (!u || u->authority.find('@') != std::string::npos || !host_ok(u->authority)) return "";
  return std::string(t);
}

PaymentLinkCheck validate_shop_job_payment_link(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return {};
  if (!starts_with_icase(t, "https://") && !starts_with_icase(t, "http://")) {
    if (t.find("://") != std::string::npos) return {false, "", LINK_SCHEME_MESSAGE};
    t = "https://" + t;
  }
  if (safe_web_link(t).empty()) return {false, "", LINK_SCHEME_MESSAGE};
  if (is_software_billing_url(t)) return {false, "", SOFTWARE_BILLING_LINK_MESSAGE};
  return {true, t, ""};
}

// The stored setting is checked on every call, so a value that fails gives no link.
std::string shop_job_payment_link(const StateLock& lock) {
  PaymentLinkCheck c = validate_shop_job_payment_link(shop_settings(lock).payment_link());
  return c.ok ? c.link : "";
}

Json PayLink::meta() const {
  Json m{{"source", source}, {"error", error}};
  // The cached flag and the amount are reported only for a checkout, as the shop's own link
  // carries neither.
  if (source == "checkout") {
    m["cached"] = cached;
    m["amount_cents"] = amount_cents;
  }
  return m;
}

PayLink resolve_estimate_pay_url(const StateLock& lock, const Json& rec, bool for_email,
                                 const Json* checkout) {
  PayLink out;
  bool has_key = !shop_stripe_secret_key(lock).empty();
  // Set once a checkout result for the current amount was passed in; it decides below whether a
  // hint may be shown.
  bool asked = false;
  if (has_key) {
    long long cents = estimate_amount_cents(rec);
    // A result made for another amount (the record changed meanwhile) does not apply.
    if (checkout && checkout->is_object() &&
        _num(member(*checkout, "amount_cents"), -1) == static_cast<double>(cents)) {
      asked = true;
      std::string url = safe_web_link(as_text(member(*checkout, "url")));
      if (truthy(member(*checkout, "ok")) && !url.empty()) {
        out.url = url;
        out.source = "checkout";
        out.cached = truthy(member(*checkout, "cached"));
        out.amount_cents = cents;
        return out;
      }
      // A failed result keeps its error and the search goes on to the shop's link. The cached
      // checkout is not tried in this case.
      out.error = as_text(member(*checkout, "error"));
    } else if (auto hit = cached_checkout(lock, rec)) {
      out.url = hit->url;
      out.source = "checkout";
      out.cached = true;
      out.amount_cents = hit->amount_cents;
      return out;
    }
  }
  std::string link = shop_job_payment_link(lock);
  if (!link.empty()) {
    out.url = link;
    out.source = "payment_link";
    return out;
  }
  // Mails get no hint. Neither does a shop with a key when no matching result was passed in, since
  // no failure is known then.
  if (for_email || (has_key && !asked)) return out;
  const char* words = has_key && !out.error.empty()
                          ? "Pay link unavailable \u2014 check shop Stripe secret key in Admin"
                          : "Add your shop Stripe secret key in Admin (INVOICE PAYMENT)";
  out.hint_html =
      std::string("<p class=\"pay-missing muted\" style=\"margin-top:14px;font-size:12px\">") +
      words + "</p>";
  return out;
}

}  // namespace vm
