/*
 * Carries a Google mailbox sign-in from the consent link to usable SMTP settings.
 * build_google_auth_start parks a verifier and a state in g_pending and puts only the challenge
 * and the state in the link; exchange_code_for_tokens takes that record back by its state, trades
 * the code for tokens and looks for the account's address. apply_google_tokens_to_settings writes
 * the result into a settings record, from which ensure_access_token later reads the token or
 * renews it. The pending record is held in memory only, so a restart between start and callback
 * ends the sign-in.
 */
#include "mail/google_oauth.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/numbers.h"
#include "core/text.h"

namespace vm {
namespace {

// Not recursive: the functions below that touch g_pending lock it themselves, so none of them may
// call another while holding it.
std::mutex g_pending_mutex;
std::optional<PendingGoogleSignIn> g_pending;  // guarded by g_pending_mutex

// A record that is not an object counts as having no settings; a missing key falls back to null
// before it is turned into text.
std::string setting_text(const Json& settings, const char* key) {
  if (!settings.is_object()) return "";
  return trim(as_text(settings.value(key, Json())));
}

// getenv gives null for an unset variable, which must not reach trim; unset and blank both come
// out as "".
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? trim(v) : std::string();
}

// The endpoint: the setting, else Google's public address.
std::string endpoint(const Json& settings, const char* key) {
  std::string v = setting_text(settings, key);
  return v.empty() ? builtin_service_url(key) : v;
}

// Without a bearer no Authorization header is sent: the token requests carry their credentials in
// the form, and only the userinfo request needs the access token here.
HttpHeaders google_headers(std::string bearer = {}) {
  HttpHeaders h = {{"User-Agent", GOOGLE_OAUTH_USER_AGENT}, {"Accept", "application/json"}};
  if (!bearer.empty()) h.emplace_back("Authorization", "Bearer " + bearer);
  return h;
}

HttpLimits google_limits() {
  HttpLimits l;
  l.timeout = std::chrono::seconds(30);
  return l;
}

// The reply read as JSON ({} for an empty body); failures with the shop's messages.
Json google_json(const HttpResponse& r) {
  if (!r.transport_ok()) throw std::runtime_error("Network error: " + r.error);
  // Everything outside 200 to 299 fails, redirects included. The start of the body goes into the
  // message, since that is where a server explains a refusal.
  if (r.status < 200 || r.status >= 300) {
    std::string body = trim(r.body);
    throw std::runtime_error("HTTP " + std::to_string(r.status) + ": " +
                             (body.empty() ? std::string("request refused") : utf8_prefix(body, 300)));
  }
  // An empty success becomes {}, so the callers' own checks for a missing access token give the
  // message.
  if (trim(r.body).empty()) return Json::object();
  auto j = parse_json(r.body);
  if (!j || !j->is_object()) throw std::runtime_error("Google's reply was not understood.");
  return *j;
}

std::string json_text(const Json& j, const char* key) {
  return j.is_object() ? trim(as_text(j.value(key, Json()))) : std::string();
}

// The `email` claim of an id token (read, not verified: it came straight from the token
// endpoint over a verified connection).
std::string id_token_email(const std::string& id_token) {
  // The token is header.payload.signature with the claims in the middle part; text without a dot
  // has no such part.
  std::vector<std::string> parts = split_on(id_token, '.');
  if (parts.size() < 2) return "";
  std::string payload = base64_decode(parts[1]);
  auto j = parse_json(payload);
  return j ? json_text(*j, "email") : std::string();
}

// Goes through the input once, so the "&" of an entity it has just written is not escaped again.
// Single quotes pass unchanged: the result suits element text, where connected_html puts it, but
// not a single-quoted attribute.
std::string escape_page(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string oauth_client_id(const Json& settings) {
  std::string v = setting_text(settings, "google_oauth_client_id");
  return v.empty() ? env_text("GOOGLE_OAUTH_CLIENT_ID") : v;
}

// May come out empty; both token requests then leave client_secret out instead of sending a blank
// one.
std::string oauth_client_secret(const Json& settings) {
  std::string v = setting_text(settings, "google_oauth_client_secret");
  return v.empty() ? env_text("GOOGLE_OAUTH_CLIENT_SECRET") : v;
}

std::string pkce_s256_challenge(std::string_view verifier) {
  // S256 is defined over the 32 raw digest bytes, so the hex digits are turned back first, "4f"
  // becoming the one byte 0x4F. Encoding the hex text itself would give a challenge that does not
  // match the verifier. The result is 43 characters long.
  std::string hex = sha256_hex(verifier);
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base64url_encode(raw);
}

PkcePair make_pkce_pair() {
  PkcePair p;
  // PKCE allows verifiers of 43 to 128 characters, so a change of the byte count has to stay
  // within that.
  p.verifier = base64url_encode(random_bytes(64));
  p.challenge = pkce_s256_challenge(p.verifier);
  return p;
}

void set_pending_google_sign_in(PendingGoogleSignIn p) {
  std::lock_guard<std::mutex> g(g_pending_mutex);
  g_pending = std::move(p);
}

std::optional<PendingGoogleSignIn> take_pending_google_sign_in(std::string_view state, int64_t now) {
  std::lock_guard<std::mutex> g(g_pending_mutex);
  if (!g_pending || state.empty()) return std::nullopt;
  const std::string& want = g_pending->state;
  // The sizes come first because CRYPTO_memcmp reads the same number of bytes from both sides and
  // would run past a shorter state.
  bool same = want.size() == state.size() &&
              CRYPTO_memcmp(want.data(), state.data(), want.size()) == 0;
  if (!same) return std::nullopt;
  // Copied out before the reset, which destroys the record that `want` refers to. The reset is
  // done directly, as clear_pending_google_sign_in would lock the mutex already held here.
  PendingGoogleSignIn out = *g_pending;
  g_pending.reset();  // a state serves once, whatever the exchange gives
  // The age is checked after the removal, so an expired sign-in is gone as well. With created =
  // 1000, now may be 940 to 1600; the 60 seconds below allow for a clock set back slightly.
  if (now - out.created > GOOGLE_SIGNIN_LIFETIME.count() || now < out.created - 60)
    return std::nullopt;
  return out;
}

// Tells only that a record is held: an expired one still counts until it is taken, replaced or
// cleared.
bool google_sign_in_pending() {
  std::lock_guard<std::mutex> g(g_pending_mutex);
  return g_pending.has_value();
}

void clear_pending_google_sign_in() {
  std::lock_guard<std::mutex> g(g_pending_mutex);
  g_pending.reset();
}

Json build_google_auth_start(const Json& settings, const std::string& email,
                             const std::string& from_name, const std::string& redirect_uri) {
  std::string client_id = oauth_client_id(settings);
  // Without a client id there is no OAuth to start; an earlier pending sign-in, if there is one,
  // is left as it was.
  if (client_id.empty())
    return Json{{"ok", true},
                {"auth_url", GOOGLE_APP_PASSWORDS_URL},
                {"mode", "app_password"},
                {"hint",
                 "Create a Google App Password named Vellumark (16 characters), paste it under App "
                 "Password, then Connect. Your normal Gmail password will not work."}};
  PkcePair pkce = make_pkce_pair();
  PendingGoogleSignIn p;
  p.code_verifier = pkce.verifier;
  p.state = base64url_encode(random_bytes(24));
  p.email_hint = trim(email);
  p.from_name = trim(from_name);
  p.redirect_uri = redirect_uri;
  p.created = unix_now();
  // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
  // again for an account that agreed before.
  FormFields q = {{"client_id", client_id},
                  {"redirect_uri", redirect_uri},
                  {"response_type", "code"},
                  {"scope", GOOGLE_MAIL_SCOPE},
                  {"access_type", "offline"},
                  {"prompt", "consent"},
                  {"include_granted_scopes", "true"},
                  {"code_challenge", pkce.challenge},
                  {"code_challenge_method", "S256"},
                  {"state", p.state}};
  if (!p.email_hint.empty()) q.emplace_back("login_hint", p.email_hint);
  std::string auth_url = endpoint(settings, "google_oauth_authorize_url") + "?" + form_encode(q);
  // Stored last because p is moved away and the link needs its state and hint, yet before the link
  // is handed out, so that the callback can find it.
  set_pending_google_sign_in(std::move(p));
  return Json{{"ok", true}, {"auth_url", auth_url}, {"mode", "oauth"}};
}

int64_t google_token_expiry(int64_t now, const Json& expires_in) {
  std::optional<double> n = expires_in.is_null() ? std::nullopt : read_number(expires_in);
  // A token of 3600 seconds at now = 1000 gives 1000 + max(60, 3540) = 4540, one minute before its
  // real end.
  int64_t secs = n ? static_cast<int64_t>(*n) : 3600;
  return now + std::max<int64_t>(60, secs - 60);
}

GoogleTokens exchange_code_for_tokens(const std::string& code, const Json& settings,
                                      const std::string& state, const HttpSetup& http) {
  // The pending sign-in is used up before the request is made, so after a failure further down a
  // new start is needed; the same state will not work twice.
  std::optional<PendingGoogleSignIn> pending = take_pending_google_sign_in(state, unix_now());
  if (!pending) throw std::runtime_error("OAuth state mismatch — try Sign in with Google again.");
  std::string client_id = oauth_client_id(settings);
  if (client_id.empty()) throw std::runtime_error("Google OAuth client ID is not configured.");
  std::string secret = oauth_client_secret(settings);
  // The redirect URI has to repeat the one sent at the start exactly, so it comes from the pending
  // record, as does the verifier that Google checks against the challenge.
  FormFields form = {{"code", code},
                     {"client_id", client_id},
                     {"redirect_uri", pending->redirect_uri},
                     {"grant_type", "authorization_code"}};
  if (!secret.empty()) form.emplace_back("client_secret", secret);
  form.emplace_back("code_verifier", pending->code_verifier);
  Json reply = google_json(http_post_form(http, endpoint(settings, "google_oauth_token_url"), form,
                                          google_limits(), google_headers()));
  GoogleTokens t;
  t.access_token = json_text(reply, "access_token");
  if (t.access_token.empty()) throw std::runtime_error("Google did not return an access token.");
  t.refresh_token = json_text(reply, "refresh_token");
  // The access token is already in hand, so a failed userinfo call costs only this source of the
  // address. The id token is tried next and then the address given at the start; the email can
  // still end up empty.
  try {
    Json info = google_json(http_get(http, endpoint(settings, "google_userinfo_url"),
                                     google_limits(), google_headers(t.access_token)));
    t.email = json_text(info, "email");
  } catch (const std::exception&) {
    t.email.clear();
  }
  if (t.email.empty()) t.email = id_token_email(json_text(reply, "id_token"));
  if (t.email.empty()) t.email = pending->email_hint;
  t.token_expiry = google_token_expiry(unix_now(), reply.value("expires_in", Json()));
  t.from_name = pending->from_name;
  t.raw = reply;
  return t;
}

void apply_google_tokens_to_settings(Json& s, const GoogleTokens& t) {
  s["google_oauth_access_token"] = t.access_token;
  // The reply may hold no refresh token; the stored one is kept then, as blanking it would stop
  // later renewals.
  if (!t.refresh_token.empty()) s["google_oauth_refresh_token"] = t.refresh_token;
  s["google_oauth_token_expiry"] = t.token_expiry;
  s["google_oauth_email"] = t.email;
  // With no address known, the sender and the SMTP user stay as they were.
  if (!t.email.empty()) {
    s["smtp_from_email"] = t.email;
    s["smtp_user"] = t.email;
  }
  if (setting_text(s, "smtp_from_name").empty() && !t.from_name.empty())
    s["smtp_from_name"] = t.from_name;
  s["smtp_host"] = GMAIL_SMTP_HOST;
  s["smtp_port"] = 587;
  s["smtp_security"] = "starttls";
  s["smtp_provider"] = "gmail";
  s["smtp_auth_mode"] = "xoauth2";
  // The stored password is dropped, since xoauth2 logs in with the access token.
  s["smtp_password"] = "";
}

// A refused request or a reply without a token throws before s is changed. On success the caller
// has to save s, or a replaced refresh token is lost.
std::string refresh_access_token(Json& s, const HttpSetup& http, int64_t now) {
  std::string refresh = setting_text(s, "google_oauth_refresh_token");
  if (refresh.empty()) throw std::runtime_error("Google sign-in expired. Sign in with Google again.");
  std::string client_id = oauth_client_id(s);
  if (client_id.empty())
    throw std::runtime_error("Google OAuth client ID is missing. Sign in with Google again.");
  FormFields form = {{"client_id", client_id},
                     {"refresh_token", refresh},
                     {"grant_type", "refresh_token"}};
  std::string secret = oauth_client_secret(s);
  if (!secret.empty()) form.emplace_back("client_secret", secret);
  Json reply = google_json(http_post_form(http, endpoint(s, "google_oauth_token_url"), form,
                                          google_limits(), google_headers()));
  std::string access = json_text(reply, "access_token");
  if (access.empty())
    throw std::runtime_error("Could not refresh Google access. Sign in with Google again.");
  s["google_oauth_access_token"] = access;
  s["google_oauth_token_expiry"] = google_token_expiry(now, reply.value("expires_in", Json()));
  if (std::string r = json_text(reply, "refresh_token"); !r.empty())
    s["google_oauth_refresh_token"] = r;
  return access;
}

std::string ensure_access_token(Json& s, const HttpSetup& http, int64_t now) {
  std::string access = setting_text(s, "google_oauth_access_token");
  std::optional<double> expiry = read_number(s.value("google_oauth_token_expiry", Json()));
  // A missing or unreadable expiry counts as 0 and so forces a renewal. A token stored with expiry
  // 4540 is used while now is below 4510.
  double exp = expiry.value_or(0.0);
  if (!access.empty() && exp > static_cast<double>(now + 30)) return access;
  return refresh_access_token(s, http, now);
}

std::string xoauth2_b64(std::string_view user, std::string_view access_token) {
  // The \x01 stands in a literal of its own: written as "\x01auth", the hex escape would take in
  // the "a" as well.
  std::string raw = "user=" + std::string(user) + "\x01" + "auth=Bearer " +
                    std::string(access_token) + "\x01\x01";
  return base64_encode(raw);
}

// The email and the error text can hold markup, so both are escaped; the title and the colour are
// fixed choices and go in as they are.
std::string connected_html(const std::string& email, bool ok, const std::string& error) {
  std::string title = ok ? "Connected" : "Sign-in failed";
  std::string colour = ok ? "#7dcea0" : "#e07a5f";
  std::string body;
  if (ok) {
    std::string who = email.empty() ? "your Google account" : escape_page(email);
    body = "<p>Vellumark is signed in as <b>" + who + "</b>.</p>"
           "<p>You can close this window and return to Vellumark.</p>";
  } else {
    body = "<p>" + escape_page(error.empty() ? std::string("Something went wrong.") : error) +
           "</p><p>Close this window and try <b>Sign in with Google</b> again in Vellumark.</p>";
  }
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;"
         "justify-content:center;background:#0f1115;color:#e8eaed;font-family:system-ui,sans-serif}"
         ".card{background:#1a1d24;border:1px solid #2a2f3a;border-radius:12px;padding:28px 32px;"
         "max-width:420px}h1{font-size:1.25rem;margin:0 0 12px;color:" +
         colour + "}p{opacity:.85;line-height:1.45}</style></head><body><div class=\"card\"><h1>" +
         title + "</h1>" + body + "</div></body></html>";
}

}  // namespace vm
