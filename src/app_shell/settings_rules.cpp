/*
 * Turns a settings record and a request body into a new record, a refusal or a masked view,
 * working on JSON values passed in and returned. At start-up the defaults are overlaid with what
 * was stored, and before a write the record is split into a file part and a secrets part. A save
 * runs through fixed steps on its own copy of the record, calling the key, address and mail checks
 * as it goes and stopping at the first refusal. Later steps read what earlier ones wrote, so their
 * order matters. The public view works out its flags from the secret values first and blanks those
 * values afterwards.
 */
#include "app_shell/settings_rules.h"

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/numbers.h"
#include "core/text.h"

#include <cmath>

namespace vm {

namespace {

// The text of a record or body value: null as "", anything else as as_text gives it.
std::string text_of(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? std::string() : as_text(*it);
}
std::string trimmed_of(const Json& obj, std::string_view key) { return trim(text_of(obj, key)); }
// A key sent as null still counts as present, so a body with "shop_location" set to null stores
// "", while a body without the key leaves the stored value alone.
bool has(const Json& obj, std::string_view key) { return obj.contains(std::string(key)); }
// A missing key reads as false, the same as a falsy value; callers that must tell the two apart
// ask has() first.
bool flag(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it != obj.end() && truthy(*it);
}

// One row per mail provider: the name doubles as the label of the guess, and the domains are
// compared whole and in lower case.
struct ProviderDomains {
  const char* provider;
  const char* host;
  std::array<std::string_view, 4> domains;  // unused slots are empty
};

constexpr std::array<ProviderDomains, 7> PROVIDERS = {{
    {"gmail", "smtp.gmail.com", {"gmail.com", "googlemail.com"}},
    {"outlook", "smtp.office365.com", {"outlook.com", "hotmail.com", "live.com", "msn.com"}},
    {"yahoo", "smtp.mail.yahoo.com", {"yahoo.com", "ymail.com"}},
    {"icloud", "smtp.mail.me.com", {"icloud.com", "me.com", "mac.com"}},
    {"aol", "smtp.aol.com", {"aol.com"}},
    {"zoho", "smtp.zoho.com", {"zoho.com"}},
    {"fastmail", "smtp.fastmail.com", {"fastmail.com"}},
}};

// The dot test keeps look-alikes out: "mail.yahoo.com" has "." at index 14 - 9 - 1 = 4 and passes,
// "notyahoo.com" has "t" at index 2 and fails. The size test comes first so that the index cannot
// wrap below zero, and it also turns away ".yahoo.com", which has nothing before the dot.
bool ends_with_subdomain(std::string_view domain, std::string_view parent) {
  return domain.size() > parent.size() + 1 && domain.ends_with(parent) &&
         domain[domain.size() - parent.size() - 1] == '.';
}

std::string domain_of(std::string_view address) {
  std::string a = lower(trim(address));
  // Searching from the right takes the text after the last "@". When "@" is the last character,
  // substr starts at the end of the string and gives "", which callers treat as no domain.
  size_t at = a.rfind('@');
  return at == std::string::npos ? std::string() : a.substr(at + 1);
}

bool starts_with_any(std::string_view text, const std::array<std::string_view, 2>& prefixes) {
  for (auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// Step 16: 100 when the value truncates to exactly 100, else 150.
int labor_radius(const Json& v) {
  std::optional<double> n = read_number(v);
  // Truncation comes before the comparison, so 100.9 gives 100 while 99.9 gives 150; an unreadable
  // value also gives 150.
  return n && std::trunc(*n) == 100.0 ? 100 : 150;
}

// Step 18: an integer port; null, "", 0, unreadable, or outside 1..65535 give 587.
int smtp_port_of(const Json& v) {
  std::optional<double> n = read_number(v);
  if (!n) return 587;
  double t = std::trunc(*n);
  // The range is tested on the truncated double, before the cast, because converting a double that
  // does not fit an int is undefined. So 0.5 becomes 0 and gives 587, and 465.7 gives 465.
  if (t < 1.0 || t > 65535.0) return 587;
  return static_cast<int>(t);
}

std::string security_of(const Json& v) {
  std::string s = lower(trim(as_text(v)));
  // An unknown word falls back to "starttls", not to "none", so a typing error does not turn
  // encryption off.
  return s == "starttls" || s == "ssl" || s == "none" ? s : "starttls";
}

}  // namespace

bool is_secret_setting_key(std::string_view key) {
  for (auto k : SECRET_SETTING_KEYS)
    if (k == key) return true;
  return false;
}

// A new setting that must exist before its first save gets its default here. The two cloud values
// come from the caller, so these rules hold no copy of them.
Json shop_settings_defaults(std::string_view cloud_url, std::string_view cloud_key) {
  Json d = Json{{"payment_link", ""},
                {"labor", 75.0},
                {"update_url", ""},
                {"supabase_url", std::string(cloud_url)},
                {"supabase_anon_key", std::string(cloud_key)},
                {"smtp_from_name", ""},
                {"smtp_from_email", ""},
                {"smtp_host", ""},
                {"smtp_port", 587},
                {"smtp_security", "starttls"},
                {"smtp_user", ""},
                {"smtp_password", ""},
                {"smtp_provider", ""},
                {"smtp_auth_mode", "password"},
                {"google_oauth_client_id", ""},
                {"google_oauth_client_secret", ""},
                {"google_oauth_refresh_token", ""},
                {"google_oauth_access_token", ""},
                {"google_oauth_token_expiry", 0},
                {"google_oauth_email", ""},
                {"shop_location", ""},
                {"labor_radius_miles", 150},
                {"shop_lat", nullptr},
                {"shop_lon", nullptr},
                {"shop_name", ""},
                {"shop_address", ""},
                {"shop_phone", ""},
                {"shop_email", ""},
                {"shop_website", ""},
                {"invoice_accent", "#c2410c"},
                {"invoice_footer", ""},
                {"project_portal_enabled", true},
                {"portal_organization_id", ""},
                {"portal_access_token", ""}};
  for (auto k : SERVICE_URL_SETTING_KEYS) d[std::string(k)] = "";
  return d;
}

Json settings_over_defaults(const Json& defaults, const Json& stored) {
  Json record = defaults;
  // A stored value wins even when it is null or blank: a stored "labor" of null replaces 75,
  // because the overlay goes by key and does not look at the value.
  if (stored.is_object())
    for (auto it = stored.begin(); it != stored.end(); ++it) record[it.key()] = it.value();
  return record;
}

SettingsSplit split_settings_secrets(const Json& record) {
  SettingsSplit out{Json::object(), Json::object()};
  for (auto it = record.begin(); it != record.end(); ++it) {
    // Each key of the record lands in exactly one of the two objects. A new secret must therefore
    // be added to SECRET_SETTING_KEYS, or its value goes into the file part.
    if (is_secret_setting_key(it.key())) {
      out.secrets[it.key()] = it.value().is_string() ? it.value().get<std::string>() : "";
    } else {
      out.file[it.key()] = it.value();
    }
  }
  return out;
}

// ---- Mail ----------------------------------------------------------------------------------

std::optional<SmtpGuess> resolve_smtp_for_email(std::string_view address) {
  std::string a = lower(trim(address));
  if (a.find('@') == std::string::npos) return std::nullopt;
  std::string domain = domain_of(a);
  // "bob@" names no domain: there is nothing to guess a server from.
  if (domain.empty()) return std::nullopt;
  // The first matching row ends the search. A mailbox at "hotmail.com" gets smtp.office365.com
  // with provider and label "outlook".
  for (const auto& p : PROVIDERS) {
    bool hit = false;
    for (auto d : p.domains) hit = hit || (!d.empty() && d == domain);
    // Yahoo alone also matches by subdomain, so "uk.yahoo.com" gets Yahoo's server instead of a
    // custom guess.
    if (std::string_view(p.provider) == "yahoo")
      hit = hit || ends_with_subdomain(domain, "yahoo.com");
    if (hit) return SmtpGuess{p.host, 587, "starttls", p.provider, p.provider};
  }
  // An unknown domain gets a guess by convention, not a lookup: "example.com" gives
  // "smtp.example.com", which may not exist.
  return SmtpGuess{"smtp." + domain, 587, "starttls", "custom", domain};
}

Json smtp_guess_json(const std::optional<SmtpGuess>& g) {
  if (!g) return nullptr;
  return Json{{"host", g->host},
              {"port", g->port},
              {"security", g->security},
              {"provider", g->provider},
              {"label", g->label}};
}

bool is_gmail_account(std::string_view from_email, std::string_view provider, std::string_view host,
                      bool gmail_subdomains) {
  // The tests are alternatives, so one sign is enough: a company domain still counts as Gmail when
  // its provider is "gmail" or its host is "smtp.gmail.com".
  std::string domain = domain_of(from_email);
  if (domain == "gmail.com" || domain == "googlemail.com") return true;
  if (gmail_subdomains && ends_with_subdomain(domain, "gmail.com")) return true;
  if (lower(trim(provider)) == "gmail") return true;
  return lower(host).find("gmail") != std::string::npos;
}

std::string clean_mail_password(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  // The loop drops plain spaces wherever they stand; other white space goes only at the two ends,
  // through trim.
  for (char c : typed)
    if (c != ' ') out += c;
  return trim(out);
}

std::string gmail_app_password_message(size_t n) {
  return "Gmail needs a 16-character App Password (not your normal Gmail password). Got " +
         std::to_string(n) + " characters — Google Account → Security → App passwords.";
}

bool shop_smtp_configured(const Json& record) {
  if (trimmed_of(record, "smtp_from_email").empty() || trimmed_of(record, "smtp_host").empty())
    return false;
  // A blank or unknown mode is treated as password mode, so a record whose mode was cleared needs
  // a password to count as configured.
  std::string mode = lower(trimmed_of(record, "smtp_auth_mode"));
  if (mode == "xoauth2")
    return !trimmed_of(record, "google_oauth_refresh_token").empty() ||
           !trimmed_of(record, "google_oauth_access_token").empty();
  return !trimmed_of(record, "smtp_password").empty();
}

// ---- Card payments -------------------------------------------------------------------------

bool is_stripe_secret_key(std::string_view key) {
  // The prefix alone decides; nothing after it is examined, so a key cut short still passes.
  return starts_with_any(trim_view(key), STRIPE_SECRET_KEY_PREFIXES);
}
bool is_stripe_publishable_key(std::string_view key) {
  return starts_with_any(trim_view(key), STRIPE_PUBLISHABLE_KEY_PREFIXES);
}

std::optional<std::string> stripe_secret_key_refusal(std::string_view key,
                                                     const MakerLinkTest& is_maker_link) {
  // The view points into the caller's text and is used only within this call. The messages are
  // returned as strings of their own.
  std::string_view k = trim_view(key);
  if (k.empty()) return std::nullopt;
  // A pasted checkout link is named as such: the prefix message would only puzzle the shop.
  if (icontains(k, STRIPE_PAYMENT_LINK_HOST) || (is_maker_link && is_maker_link(k)))
    return std::string(SOFTWARE_BILLING_LINK_MESSAGE);
  // This test comes after the link test, because a link also lacks the prefix and would otherwise
  // get the less helpful message.
  if (!starts_with_any(k, STRIPE_SECRET_KEY_PREFIXES))
    return std::string(STRIPE_SECRET_KEY_MESSAGE);
  return std::nullopt;
}

std::optional<std::string> stripe_publishable_key_refusal(std::string_view key) {
  std::string_view k = trim_view(key);
  if (k.empty() || starts_with_any(k, STRIPE_PUBLISHABLE_KEY_PREFIXES)) return std::nullopt;
  return std::string(STRIPE_PUBLISHABLE_KEY_MESSAGE);
}

// ---- The cloud project ---------------------------------------------------------------------

namespace {

bool has_blank_or_control(std::string_view s) {
  // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative
  // there, compare below 0x20 and be taken for control characters.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
  return false;
}

// The role claim of a signed token "header.payload.signature", or "" when it is none.
std::string token_role(std::string_view key) {
  // A token must have exactly two dots. For "h.p.s" they stand at 1 and 3, so the middle part is
  // substr(2, 1), "p". One dot or three give "", as does a middle part that does not parse to a
  // JSON object.
  const size_t a = key.find('.');
  const size_t b = a == std::string_view::npos ? a : key.find('.', a + 1);
  if (b == std::string_view::npos || key.find('.', b + 1) != std::string_view::npos) return "";
  auto claims = parse_json(base64_decode(key.substr(a + 1, b - a - 1)));
  return claims && claims->is_object() ? as_text(member(*claims, "role")) : "";
}

}  // namespace

std::optional<std::string> cloud_url_refusal(std::string_view url) {
  const std::string u = trim(url);
  if (u.empty()) return std::nullopt;
  if (has_blank_or_control(u) || u.find('\\') != std::string::npos)
    return std::string(CLOUD_URL_SPACES_MESSAGE);
  const bool https = starts_with_icase(u, "https://");
  if (!https && !starts_with_icase(u, "http://")) return std::string(CLOUD_URL_MESSAGE);
  const std::string rest = u.substr(https ? 8 : 7);
  const std::string authority = rest.substr(0, rest.find('/'));
  if (rest.find_first_of("?#") != std::string::npos || authority.find('@') != std::string::npos)
    return std::string(CLOUD_URL_PARTS_MESSAGE);
  std::string host = lower(authority);
  // A bracketed IPv6 host holds colons itself, so it is cut after "]" and not at the first colon:
  // "[::1]:8080" gives "[::1]". Without a "]", find gives npos, npos + 1 wraps to 0, and the empty
  // host is refused below.
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    // The port is dropped so that the tests below see the bare host: "localhost:54321" gives
    // "localhost", and ":443" gives an empty host, which is refused.
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return std::string(CLOUD_URL_MESSAGE);
  if (!https && host != "127.0.0.1" && host != "localhost" && host != "[::1]")
    return std::string(CLOUD_URL_MESSAGE);
  return std::nullopt;
}

std::optional<std::string> cloud_key_refusal(std::string_view key) {
  const std::string k = trim(key);
  if (k.empty()) return std::nullopt;
  if (has_blank_or_control(k)) return std::string(CLOUD_KEY_SPACES_MESSAGE);
  const std::string role = token_role(k);
  // Secret keys are tested before the accepted forms, so that pasting one gets its own message and
  // not the general one about the prefix.
  if (k.starts_with("sb_secret_") || role == "service_role") return std::string(CLOUD_SECRET_KEY_MESSAGE);
  // The prefix "sb_publishable_" is 15 characters long, so the size test asks for at least one
  // character after it.
  if ((k.starts_with("sb_publishable_") && k.size() > 15) || role == "anon") return std::nullopt;
  return std::string(CLOUD_KEY_MESSAGE);
}

// ---- The settings save ---------------------------------------------------------------------

SettingsSave apply_settings_body(Json record, const Json& body, const SettingsSaveHooks& hooks) {
  SettingsSave out;
  // Ends the save: it moves both the record and the result away, so a caller must return its value
  // at once and touch neither again. The with_view argument decides whether the reply carries the
  // public view.
  auto refuse = [&](std::string error, bool with_view, std::string code = {}) {
    out.ok = false;
    out.error = std::move(error);
    out.with_view = with_view;
    out.code = std::move(code);
    out.record = std::move(record);
    return std::move(out);
  };
  // A body that is not an object counts as an accepted save that changes nothing.
  if (!body.is_object()) {
    out.record = std::move(record);
    return out;
  }

  // 1. The shop's own payment link.
  if (has(body, "payment_link") && hooks.check_payment_link) {
    // The link stored is the one the hook hands back, not the text as typed. Without the hook the
    // key is ignored and the stored link stays.
    PaymentLinkCheck c = hooks.check_payment_link(text_of(body, "payment_link"));
    if (!c.ok) return refuse(c.error, false);
    record["payment_link"] = c.link;
  }
  // 2, 3. The Stripe secret key: blank keeps it unless the clear flag is set.
  if (has(body, "stripe_secret_key")) {
    std::string key = trimmed_of(body, "stripe_secret_key");
    if (auto why = stripe_secret_key_refusal(key, hooks.is_maker_link)) return refuse(*why, true);
    // A new key wins over the clear flag when both are sent. The flag counts when the key is blank
    // or absent, so a form that sends back its masked, empty field does not wipe the stored key.
    if (!key.empty()) {
      record["stripe_secret_key"] = key;
    } else if (flag(body, "stripe_secret_key_clear")) {
      record["stripe_secret_key"] = "";
    }
  } else if (flag(body, "stripe_secret_key_clear")) {
    record["stripe_secret_key"] = "";
  }
  // 4. The publishable key: blank clears it.
  if (has(body, "stripe_publishable_key")) {
    std::string key = trimmed_of(body, "stripe_publishable_key");
    if (auto why = stripe_publishable_key_refusal(key)) return refuse(*why, true);
    record["stripe_publishable_key"] = key;
  }
  // 5. Terms templates, as sent (the document cleans them when it reads).
  if (has(body, "invoice_terms_templates") && body["invoice_terms_templates"].is_object())
    record["invoice_terms_templates"] = body["invoice_terms_templates"];
  // 6. The default labor charge, dollars.
  if (has(body, "labor")) {
    // The number is checked before it is written, so a refused value does not reach the record.
    std::optional<double> labor = read_number(body["labor"]);
    if (!labor) return refuse("Labor must be a number.", false);
    record["labor"] = *labor;
  }
  // The shop's default nest: "tight", or "standard" for any other value.
  if (has(body, "nest_mode"))
    record["nest_mode"] = text_of(body, "nest_mode") == "tight" ? "tight" : "standard";
  // 7. The news version seen; blank means the running version.
  if (has(body, "last_seen_whats_new_version")) {
    std::string v = text_of(body, "last_seen_whats_new_version");
    record["last_seen_whats_new_version"] = v.empty() ? hooks.app_version : v;
  }
  // 8. The price book.
  if (has(body, "price_book") && body["price_book"].is_object() && hooks.save_price_book) {
    // The hook works on this save's copy of the record, which already holds steps 1 to 7. Only a
    // UserError becomes a refusal; other exceptions pass through to the caller.
    try {
      hooks.save_price_book(record, body["price_book"]);
    } catch (const UserError& e) {
      return refuse(e.what(), false);
    }
  }
  // 9. The technician last chosen.
  for (const char* k : {"last_tech", "last_tech_id"})
    if (has(body, k)) record[k] = text_of(body, k);
  // 10. Plain addresses and the shop's area, trimmed.
  for (const char* k : {"update_url", "shop_location", "app_update_download_hosts"})
    if (has(body, k)) record[k] = trimmed_of(body, k);
  for (auto k : SERVICE_URL_SETTING_KEYS)
    if (has(body, k)) record[std::string(k)] = trimmed_of(body, k);
  // 11. Branding: the whole body goes to the document's branding update.
  static constexpr std::array<const char*, 9> BRANDING_KEYS = {
      "shop_name",      "shop_address",   "shop_phone",   "shop_email",        "shop_website",
      "invoice_accent", "invoice_footer", "invoice_logo", "invoice_logo_clear"};
  bool branding = false;
  // One branding key is enough to run the hook, and it runs once however many are sent, as it gets
  // the whole body.
  for (const char* k : BRANDING_KEYS) branding = branding || has(body, k);
  if (branding && hooks.apply_branding) {
    try {
      hooks.apply_branding(record, body);
    } catch (const UserError& e) {
      return refuse(e.what(), true);
    }
  }
  // 12-15. The customer portal and the company jobs portal.
  if (has(body, "project_portal_enabled"))
    record["project_portal_enabled"] = flag(body, "project_portal_enabled");
  if (has(body, "portal_organization_id"))
    record["portal_organization_id"] = trimmed_of(body, "portal_organization_id");
  if (has(body, "portal_access_token")) {
    // A blank token keeps the stored one, since the public view shows it blank and a form may send
    // that back.
    std::string token = trimmed_of(body, "portal_access_token");
    if (!token.empty()) record["portal_access_token"] = token;
  }
  // Here the clear flag is applied last and wins over a token in the same body, unlike the Stripe
  // key above.
  if (flag(body, "portal_access_token_clear")) record["portal_access_token"] = "";
  // The cloud project's base address and publishable key (blank: the built-in project). The
  // key is public by design and stays in settings.json; a secret key is refused.
  if (has(body, "supabase_url")) {
    std::string url = trimmed_of(body, "supabase_url");
    if (auto why = cloud_url_refusal(url)) return refuse(*why, true);
    while (!url.empty() && url.back() == '/') url.pop_back();
    record["supabase_url"] = url;
  }
  if (has(body, "supabase_anon_key")) {
    std::string key = trimmed_of(body, "supabase_anon_key");
    if (auto why = cloud_key_refusal(key)) return refuse(*why, true);
    record["supabase_anon_key"] = key;
  }
  // 16. The radius of area labor prices: 100 or 150 miles.
  if (has(body, "labor_radius_miles"))
    record["labor_radius_miles"] = labor_radius(body["labor_radius_miles"]);
  // 17-19. The mail account's plain fields.
  for (const char* k :
       {"smtp_from_name", "smtp_from_email", "smtp_host", "smtp_user", "smtp_provider"})
    if (has(body, k)) record[k] = trimmed_of(body, k);
  if (has(body, "smtp_port")) record["smtp_port"] = smtp_port_of(body["smtp_port"]);
  if (has(body, "smtp_security")) record["smtp_security"] = security_of(body["smtp_security"]);
  // 20. A blank host is guessed from the sender address; a host that is set is never replaced.
  if (trimmed_of(record, "smtp_host").empty()) {
    // The guess reads the record, so a sender address from this body or an earlier save will do.
    // It sets port and security along with the host: with a blank host, a port of 465 sent in the
    // same body is replaced by 587. A provider already set is kept.
    if (auto guess = resolve_smtp_for_email(text_of(record, "smtp_from_email"))) {
      record["smtp_host"] = guess->host;
      record["smtp_port"] = guess->port;
      record["smtp_security"] = guess->security;
      if (trimmed_of(record, "smtp_provider").empty()) record["smtp_provider"] = guess->provider;
    }
  }
  // 21. The login name defaults to the sender address.
  if (trimmed_of(record, "smtp_user").empty())
    record["smtp_user"] = trimmed_of(record, "smtp_from_email");
  // The account as it now stands: steps 17-21 have already laid the body's mail fields over
  // the stored ones, so the record is "the body's value, else the stored one".
  auto gmail = [&](bool subdomains) {
    // The record is read at the time of the call, so a host or provider guessed in step 20 counts
    // too.
    return is_gmail_account(text_of(record, "smtp_from_email"), text_of(record, "smtp_provider"),
                            text_of(record, "smtp_host"), subdomains);
  };
  // 22. A new password (Gmail wants its 16-character app password) leaves Google mode.
  if (has(body, "smtp_password") && !trimmed_of(body, "smtp_password").empty()) {
    std::string password = clean_mail_password(text_of(body, "smtp_password"));
    size_t n = utf8_length(password);
    // Subdomains of gmail.com are left out of this refusal; step 25 gives them the hint instead.
    // The length is taken after the spaces are removed, so an app password typed in four groups of
    // four counts as 16.
    if (gmail(false) && n != 16)
      return refuse(gmail_app_password_message(n), true, GMAIL_APP_PASSWORD_CODE);
    record["smtp_password"] = password;
    // The mode and the Google tokens change together, as shop_smtp_configured and the public view
    // choose by mode which credentials count.
    record["smtp_auth_mode"] = "password";
    record["google_oauth_refresh_token"] = "";
    record["google_oauth_access_token"] = "";
    record["google_oauth_email"] = "";
    record["google_oauth_token_expiry"] = 0;
  }
  // 23, 24. The shop's own Google project.
  if (has(body, "google_oauth_client_id"))
    record["google_oauth_client_id"] = trimmed_of(body, "google_oauth_client_id");
  if (has(body, "google_oauth_client_secret")) {
    // A blank secret keeps the stored one, whereas a blank client id, which is not among the
    // secret keys, clears it.
    std::string secret = trimmed_of(body, "google_oauth_client_secret");
    if (!secret.empty()) record["google_oauth_client_secret"] = secret;
  }
  // 25. A kept password that Gmail will refuse.
  if (!text_of(body, "smtp_password").empty()) {
    std::string kept = clean_mail_password(text_of(record, "smtp_password"));
    if (!kept.empty() && utf8_length(kept) != 16 && gmail(true)) out.hint = GMAIL_APP_PASSWORD_HINT;
  }
  // 26. Clearing the mail connection wins over mail fields of the same body.
  if (flag(body, "smtp_clear")) {
    // Running last, this also undoes a host guessed in step 20 and a password set in step 22. Port
    // and security stay as they are, and the blank mode is later read as "password".
    for (const char* k :
         {"smtp_password", "smtp_from_email", "smtp_user", "smtp_from_name", "smtp_host",
          "smtp_provider", "smtp_auth_mode", "google_oauth_refresh_token",
          "google_oauth_access_token", "google_oauth_email"})
      record[k] = "";
    // The expiry is a number, so it is reset to 0 apart from the text fields.
    record["google_oauth_token_expiry"] = 0;
  }
  out.record = std::move(record);
  return out;
}

// ---- The public view -----------------------------------------------------------------------

Json settings_public_view(const Json& record, const SettingsViewInputs& in) {
  // The view is a copy, so the masking below never reaches the record itself.
  Json v = record.is_object() ? record : Json::object();
  // 1.
  v["smtp_configured"] = shop_smtp_configured(v);
  v["smtp_password_set"] = !trimmed_of(v, "smtp_password").empty();
  // 2, 3.
  std::string mode = lower(trimmed_of(v, "smtp_auth_mode"));
  if (mode.empty()) mode = "password";
  v["smtp_auth_mode"] = mode;
  // Either token is enough, the same rule shop_smtp_configured uses for this mode, but here no
  // sender address or host is asked for.
  bool connected = mode == "xoauth2" && (!trimmed_of(v, "google_oauth_refresh_token").empty() ||
                                         !trimmed_of(v, "google_oauth_access_token").empty());
  v["google_connected"] = connected;
  std::string email = trimmed_of(v, "google_oauth_email");
  if (email.empty()) email = trimmed_of(v, "smtp_from_email");
  // The address is shown only while connected, so a leftover one does not suggest a live Google
  // account.
  v["google_email"] = connected ? email : "";
  // 4.
  v["google_oauth_client_id_set"] =
      !trimmed_of(v, "google_oauth_client_id").empty() || !trim(in.env_client_id).empty();
  // The flag is also true when the value comes from the environment inputs alone, so it does not
  // prove that the record holds one.
  v["google_oauth_client_secret_set"] =
      !trimmed_of(v, "google_oauth_client_secret").empty() || !trim(in.env_client_secret).empty();
  // 5.
  for (const char* k : {"smtp_password", "google_oauth_client_secret", "google_oauth_refresh_token",
                        "google_oauth_access_token", "google_oauth_client_id"})
    v[k] = "";
  v.erase("google_oauth_token_expiry");
  // 6.
  if (in.branding.is_object())
    for (auto it = in.branding.begin(); it != in.branding.end(); ++it) v[it.key()] = it.value();
  // 7.
  v["project_portal_enabled"] = flag(v, "project_portal_enabled");
  v["portal_organization_id"] = trimmed_of(v, "portal_organization_id");
  // The flag must be taken before the next line blanks the token, or it would be false for every
  // shop.
  v["portal_access_token_set"] = !trimmed_of(v, "portal_access_token").empty();
  v["portal_access_token"] = "";
  // 8.
  v["stripe_secret_key_set"] = is_stripe_secret_key(text_of(v, "stripe_secret_key"));
  v["stripe_secret_key"] = "";
  std::string pk = trimmed_of(v, "stripe_publishable_key");
  // A stored value without a publishable prefix is shown as blank, so a secret key saved under
  // this name does not get out.
  v["stripe_publishable_key"] = is_stripe_publishable_key(pk) ? pk : "";
  // 9. Secret-looking card keys and logo data are never shown, whatever their name.
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The match goes by the shape of the name, which covers keys not listed elsewhere:
    // "stripe_webhook_secret" is blanked, and so is "invoice_logo_data". It runs after the
    // branding overlay so that those fields are covered too. Values are replaced and no key is
    // erased, so the iterator stays valid.
    std::string k = lower(it.key());
    bool stripe_secret = k.find("stripe") != std::string::npos &&
                         (k.ends_with("_secret") || k.ends_with("_secret_key"));
    bool logo_data =
        k.find("invoice_logo") != std::string::npos && k.find("data") != std::string::npos;
    if ((stripe_secret && it.key() != "stripe_secret_key_set") || logo_data) it.value() = "";
  }
  // Whatever the record held, no secret key leaves with a value.
  for (auto k : SECRET_SETTING_KEYS)
    if (v.contains(std::string(k))) v[std::string(k)] = "";
  v["credential_store"] = in.credential_store;
  return v;
}

}  // namespace vm
