// Card payment pages for estimates and invoices: a checkout session at the card processor for
// the record's exact total, created on demand and kept per record and amount, in memory for the
// life of the process and in X.checkout.json beside record X. The processor never tells the
// program about payments; the shop records them in the hub.
//
// The shop's secret key is read from the settings in memory (the credential store fills them at
// start-up and on each save); it goes only into the Authorization header of the outgoing call
// and never into a log line, an error text, a reply or a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The one public page a customer lands on after paying or cancelling: the program does not
// expect anyone to come back to it.
inline constexpr const char* CHECKOUT_RETURN_URL = "https://vellumark.app/checkout/done";
// The processor's create-session path under the setting `card_api_url`.
inline constexpr const char* CHECKOUT_SESSIONS_PATH = "/v1/checkout/sessions";
// The cache file of record X: X + this, in the estimates folder.
inline constexpr const char* CHECKOUT_CACHE_SUFFIX = ".checkout.json";
// Stands in for the secret key wherever a processor's text repeats it.
inline constexpr const char* MASKED_SECRET = "sk_****";

inline constexpr const char* CHECKOUT_ZERO_MESSAGE =
    "Invoice total must be greater than $0 to create a Pay link.";
inline constexpr const char* CHECKOUT_NO_KEY_MESSAGE =
    "Add your shop Stripe secret key in Admin (INVOICE PAYMENT).";
inline constexpr const char* CHECKOUT_NO_URL_MESSAGE = "Stripe returned no Checkout URL.";
inline constexpr const char* CHECKOUT_FAILED_MESSAGE = "Could not create Stripe Checkout Session.";

// One created session.
struct CheckoutEntry {
  std::string url;         // the hosted payment page (https)
  std::string session_id;  // "cs_..."
  long long amount_cents = 0;
  Json to_json() const;  // {"url", "session_id", "amount_cents"}
};

// The record's total in integer cents: the total rounded to cents first (so the page charges
// exactly what the document shows), then times 100 to the nearest whole cent; 0 for a total
// that is missing, unreadable or not above $0.00.
long long estimate_amount_cents(const Json& rec);

// The settings' secret key when it has a test-mode or live-mode prefix, else "" (requires the
// state lock).
std::string shop_stripe_secret_key(const StateLock&);

// The record id used for the cache and the session: the trimmed `id`, or "draft".
std::string checkout_record_id(const Json& rec);

// X.checkout.json of a record id; nullopt for an id that is not a bare file name.
std::optional<std::filesystem::path> checkout_cache_path(const std::string& id);

// The cached session of the record at its current amount, from memory, else from its cache
// file (which is then remembered). No network (requires the state lock).
std::optional<CheckoutEntry> cached_checkout(const StateLock&, const Json& rec);

// The current checkout link of a record (its cached session at its current amount), or "".
// For the e-mail body: create the session first with create_shop_estimate_checkout_session
// (without the lock), then read the link here under the lock.
std::string estimate_checkout_link(const StateLock&, const Json& rec);

// The session of a record: {"ok": true, "url", "session_id", "amount_cents", "cached"} or
// {"ok": false, "error", "url": "", "amount_cents"} (+ "code": "missing_secret" without a
// usable key). Never throws. Call WITHOUT the state lock: it takes the lock briefly to read the
// key and the caches and to store a new session, and makes the processor call unlocked.
Json create_shop_estimate_checkout_session(const Json& rec, bool force_new = false);

}  // namespace vm
