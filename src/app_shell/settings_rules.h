// The pure rules of the shop settings record: its keys and defaults, the secret keys, the mail
// provider guess and the Gmail app-password rule, the card-payment key checks, the field steps
// of a settings save and the masked public view. JSON objects in, JSON objects out: no state,
// no files, no lock, no network, so any thread may call them.
#pragma once

#include "core/json.h"
#include "core/text.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// The keys whose values live in the credential store: never in settings.json, a reply, a log
// line or an error text.
inline constexpr std::array<std::string_view, 6> SECRET_SETTING_KEYS = {
    "smtp_password",
    "google_oauth_client_secret",
    "google_oauth_refresh_token",
    "google_oauth_access_token",
    "portal_access_token",
    "stripe_secret_key"};
bool is_secret_setting_key(std::string_view key);

// Base addresses of outside services: plain text, trimmed, kept in settings.json and shown in
// the public view; "" means the built-in public address. Read at every call.
inline constexpr std::array<std::string_view, 9> SERVICE_URL_SETTING_KEYS = {
    "vin_decoder_url",        "card_api_url",        "google_oauth_authorize_url",
    "google_oauth_token_url", "google_userinfo_url", "geocoder_url",
    "web_search_url",         "pattern_feed_url",    "app_update_feed_url"};

// The record's defaults in the record's key order (the service addresses follow the Part's own
// keys). The built-in cloud project's URL and publishable key are the cloud module's values.
Json shop_settings_defaults(std::string_view cloud_url, std::string_view cloud_key);

// The record at start-up: the defaults with the stored object laid over them key by key (stored
// keys win, unknown keys are kept). A stored value that is not an object gives the defaults.
Json settings_over_defaults(const Json& defaults, const Json& stored);

// The record split for saving: `file` is the record less every secret key (settings.json);
// `secrets` holds each secret key of the record with its text ("" for a blank or non-text
// value, so that the save erases it from the credential store).
struct SettingsSplit {
  Json file;
  Json secrets;
};
SettingsSplit split_settings_secrets(const Json& record);

// ---- Mail ----------------------------------------------------------------------------------

// A guessed outgoing mail server: port 587 and "starttls" for every guess.
struct SmtpGuess {
  std::string host;
  int port = 587;
  std::string security = "starttls";
  // "gmail", "outlook", "yahoo", "icloud", "aol", "zoho", "fastmail" or "custom"
  std::string provider;
  std::string label;  // the provider, or for "custom" the mailbox domain
};
// The guess for a mailbox address (trimmed, lower-cased; the domain is the text after the last
// "@"); nullopt without "@" or with nothing after it.
std::optional<SmtpGuess> resolve_smtp_for_email(std::string_view address);
// {"host", "port", "security", "provider", "label"}, or null.
Json smtp_guess_json(const std::optional<SmtpGuess>& guess);

// Whether an account counts as Gmail: the sender address's domain is one of Gmail's two
// consumer domains, or the provider is "gmail", or the host contains "gmail" (all without
// letter case). `gmail_subdomains` also counts subdomains of gmail.com (the hint's test).
bool is_gmail_account(std::string_view from_email, std::string_view provider, std::string_view host,
                      bool gmail_subdomains = false);

// A typed mail password with every space removed, then trimmed ("abcd efgh ijkl mnop" gives
// "abcdefghijklmnop").
std::string clean_mail_password(std::string_view typed);

inline constexpr const char* GMAIL_APP_PASSWORD_CODE = "gmail_app_password_required";
inline constexpr const char* GMAIL_APP_PASSWORD_HINT =
    "Gmail needs a 16-character App Password (not your normal Gmail password). Google Account "
    "→ Security → App passwords.";
// The refusal of a cleaned Gmail password that is not 16 characters long, its count reading n.
std::string gmail_app_password_message(size_t n);

// True when the mail account can send: sender address and host set and, in mode "xoauth2", a
// Google refresh or access token, in any other mode a password.
bool shop_smtp_configured(const Json& record);

// ---- Card payments -------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 2> STRIPE_SECRET_KEY_PREFIXES = {"sk_test_",
                                                                               "sk_live_"};
inline constexpr std::array<std::string_view, 2> STRIPE_PUBLISHABLE_KEY_PREFIXES = {"pk_test_",
                                                                                    "pk_live_"};
// The host of the card processor's hosted payment links (a link pasted as a key is refused).
inline constexpr const char* STRIPE_PAYMENT_LINK_HOST = "buy.stripe.com";

inline constexpr const char* STRIPE_SECRET_KEY_MESSAGE =
    "Shop Stripe secret key must start with sk_test_ or sk_live_ (copy it from your Stripe "
    "Dashboard → Developers → API keys).";
inline constexpr const char* STRIPE_PUBLISHABLE_KEY_MESSAGE =
    "Publishable key must start with pk_test_ or pk_live_.";
// The refusal of the maker's own checkout link where a shop link or key belongs (shared with
// the invoice document's payment-link rule).
inline constexpr const char* SOFTWARE_BILLING_LINK_MESSAGE =
    "That link is Vellumark's own checkout for buying this software, not for customer invoices. "
    "In your own Stripe Dashboard, create a one-time link under Payment Links and paste that "
    "link here in Admin; the same shop link is reused on every invoice.";

// Trimmed text that starts with a test-mode or live-mode prefix (letter case matters).
bool is_stripe_secret_key(std::string_view key);
bool is_stripe_publishable_key(std::string_view key);

// The maker's-link test of the invoice document (true for the maker's own checkout links).
using MakerLinkTest = std::function<bool(std::string_view)>;

// nullopt when the key is accepted (blank is accepted: it clears); else the refusal message.
// A key that holds the payment-link host, or that `is_maker_link` recognises, gets
// SOFTWARE_BILLING_LINK_MESSAGE; any other key without a secret-key prefix gets
// STRIPE_SECRET_KEY_MESSAGE.
std::optional<std::string> stripe_secret_key_refusal(std::string_view key,
                                                     const MakerLinkTest& is_maker_link = {});
std::optional<std::string> stripe_publishable_key_refusal(std::string_view key);

// ---- The cloud project ---------------------------------------------------------------------

inline constexpr const char* CLOUD_URL_MESSAGE =
    "Cloud address must be an https:// address, such as https://your-project.supabase.co.";
inline constexpr const char* CLOUD_URL_PARTS_MESSAGE =
    "Cloud address must be the project's base address alone: no user name, no ? and no #.";
inline constexpr const char* CLOUD_KEY_MESSAGE =
    "Publishable key must start with sb_publishable_ (Supabase → Project Settings → API "
    "Keys).";
inline constexpr const char* CLOUD_SECRET_KEY_MESSAGE =
    "That is the cloud project's secret key, which must never leave the cloud. Paste the "
    "publishable key (it starts with sb_publishable_).";
inline constexpr const char* CLOUD_URL_SPACES_MESSAGE = "Cloud address has no spaces.";
inline constexpr const char* CLOUD_KEY_SPACES_MESSAGE =
    "Publishable key has no spaces: copy it again in one piece.";

// nullopt when the cloud project's base address is accepted (blank is accepted: the built-in
// project); else the refusal. Accepted: https:// with a host, no user part, query or fragment;
// http:// only to this computer (127.0.0.1, localhost, [::1]), where a stand-in may answer.
std::optional<std::string> cloud_url_refusal(std::string_view url);
// nullopt when the publishable key is accepted (blank: the built-in key). Accepted: the
// "sb_publishable_" form, or a signed token of the older form whose role is "anon". A secret
// key ("sb_secret_", or a token whose role is "service_role") is refused by name.
std::optional<std::string> cloud_key_refusal(std::string_view key);

// ---- The settings save (POST /api/settings) ------------------------------------------------

// The answer of the shop payment-link rule (owned by the invoice document).
struct PaymentLinkCheck {
  bool ok = true;
  std::string link;   // the cleaned link when accepted ("" = no link)
  std::string error;  // the refusal message
};

// The steps of a save that other modules own; an empty hook skips its step.
struct SettingsSaveHooks {
  std::function<PaymentLinkCheck(std::string_view)> check_payment_link;  // `payment_link`
  MakerLinkTest is_maker_link;                                           // Stripe secret key
  // The price book save (it also writes settings.json itself); may throw UserError.
  std::function<void(Json& record, const Json& price_book)> save_price_book;
  // The branding update, given the record and the whole body; throws UserError to refuse.
  std::function<void(Json& record, const Json& body)> apply_branding;
  std::string app_version;  // stored for a blank `last_seen_whats_new_version`
};

// What a save made of a request body.
struct SettingsSave {
  Json record;  // the record after the steps that ran (all of them when ok)
  bool ok = true;
  std::string error;       // the refusal's message
  std::string code;        // the refusal's code ("gmail_app_password_required") or ""
  bool with_view = false;  // the refusal's reply carries "settings": the public view
  std::string hint;        // the Gmail hint for an accepted save, or ""
};

// Applies a request body to the record in the save's fixed order, each step only when its key
// is present. A refusal stops at its step: `record` then holds what the earlier steps changed
// (they stay in memory and reach the file with the next write). The caller writes the file
// (and the secrets) after an accepted save, and mirrors `invoice_terms_templates` into the
// shop state when the body carries it as an object.
SettingsSave apply_settings_body(Json record, const Json& body, const SettingsSaveHooks& hooks);

// ---- The public view -----------------------------------------------------------------------

struct SettingsViewInputs {
  std::string env_client_id;      // GOOGLE_OAUTH_CLIENT_ID, trimmed by the view
  std::string env_client_secret;  // GOOGLE_OAUTH_CLIENT_SECRET, trimmed by the view
  Json branding;  // the effective InvoiceBranding fields; null leaves the stored keys
  std::string credential_store;  // CredentialStore::kind(): "secret-service" or "file"
};

// The masked copy of the record that leaves the back end: secrets blanked, "…_set" flags added,
// `credential_store` added last. Never holds a secret value.
Json settings_public_view(const Json& record, const SettingsViewInputs& in);

}  // namespace vm
