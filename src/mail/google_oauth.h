// Google sign-in for the shop's mailbox: the OAuth 2.0 authorization-code flow with PKCE (S256)
// in the system browser, the redirect back to "/oauth/google" on the local server, the token
// exchange, renewal of the access token, and the two result pages.
//
// Settings are plain JSON copies of the settings record: these functions read and change the
// copy they are given, and the caller stores changes (update_settings), so none of them needs
// the state lock. Functions that call Google block up to 30 seconds: never call them while
// holding the state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/json.h"

namespace vm {

inline constexpr const char* GOOGLE_MAIL_SCOPE = "https://mail.google.com/";
inline constexpr const char* GMAIL_SMTP_HOST = "smtp.gmail.com";
inline constexpr const char* GOOGLE_APP_PASSWORDS_URL = "https://myaccount.google.com/apppasswords";
inline constexpr const char* GOOGLE_OAUTH_USER_AGENT = "Vellumark-ShopEmail/0.10.68";
inline constexpr const char* OAUTH_REDIRECT_PATH = "/oauth/google";
// A sign-in must come back within this time; afterwards its state is refused.
inline constexpr std::chrono::seconds GOOGLE_SIGNIN_LIFETIME{600};

// The client credentials: the setting, else GOOGLE_OAUTH_CLIENT_ID / _SECRET; trimmed.
std::string oauth_client_id(const Json& settings);
std::string oauth_client_secret(const Json& settings);

// A PKCE pair: the verifier (86 URL-safe characters from 64 random bytes) and its S256
// challenge (URL-safe base64 of its SHA-256, no padding).
struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair make_pkce_pair();
std::string pkce_s256_challenge(std::string_view verifier);

// The one sign-in in progress (process-wide; a new start replaces it).
struct PendingGoogleSignIn {
  std::string code_verifier;
  std::string state;
  std::string email_hint;
  std::string from_name;
  std::string redirect_uri;
  int64_t created = 0;  // seconds since 1970
};

// Replaces the pending sign-in.
void set_pending_google_sign_in(PendingGoogleSignIn p);
// The pending sign-in when `state` equals its state (compared in constant time) and it is at
// most GOOGLE_SIGNIN_LIFETIME old at `now`; it is then removed, so a state serves once. A
// state that does not match leaves the pending sign-in in place.
std::optional<PendingGoogleSignIn> take_pending_google_sign_in(std::string_view state, int64_t now);
bool google_sign_in_pending();
void clear_pending_google_sign_in();

// The start of a sign-in: {"ok": true, "auth_url", "mode": "oauth"} (a new pending sign-in),
// or without a client id {"ok": true, "auth_url": the App Passwords page, "mode":
// "app_password", "hint"} (nothing pending).
Json build_google_auth_start(const Json& settings, const std::string& email,
                             const std::string& from_name, const std::string& redirect_uri);

struct GoogleTokens {
  std::string access_token;
  std::string refresh_token;  // "" when Google sent none
  int64_t token_expiry = 0;   // seconds since 1970
  std::string email;
  std::string from_name;
  Json raw;
};

// Seconds since 1970 when a token of `expires_in` seconds (3600 when null or unreadable)
// counts as expired: now + max(60, expires_in - 60).
int64_t google_token_expiry(int64_t now, const Json& expires_in);

// The exchange of the callback's code. Fails (std::runtime_error) with a message for the shop.
GoogleTokens exchange_code_for_tokens(const std::string& code, const Json& settings,
                                      const std::string& state, const HttpSetup& http);

// The tokens laid into the settings, with Gmail's SMTP account in mode "xoauth2".
void apply_google_tokens_to_settings(Json& settings, const GoogleTokens& tokens);

// A new access token from the refresh token, stored into `settings`. Fails with a message.
std::string refresh_access_token(Json& settings, const HttpSetup& http, int64_t now);
// The stored access token while it has more than 30 seconds left, else a renewed one.
std::string ensure_access_token(Json& settings, const HttpSetup& http, int64_t now);

// The XOAUTH2 initial response: base64 of "user=U\x01auth=Bearer T\x01\x01".
std::string xoauth2_b64(std::string_view user, std::string_view access_token);

// The small result page shown in the browser.
std::string connected_html(const std::string& email, bool ok, const std::string& error);

// Seconds since 1970, now.
int64_t unix_now();

}  // namespace vm
