// POST /api/email/test, POST /api/email/google/start, GET /oauth/google.
#include "mail/register.h"

#include "app_shell/outgoing.h"
#include "app_shell/router.h"
#include "app_shell/settings_store.h"
#include "app_shell/settings_update.h"
#include "core/log.h"
#include "core/text.h"
#include "mail/google_oauth.h"
#include "mail/shop_email.h"

namespace vm {
namespace {

// A missing key, a body that is not an object and blank text all give "", which the routes take as
// a sign to use the stored value.
std::string body_text(const Request& req, const char* key) {
  return req.payload.is_object() && req.payload.contains(key) ? trim(as_text(req.payload[key]))
                                                              : std::string();
}

Json public_settings() {
  return with_state([](const StateLock& lock) { return settings_public(lock); });
}

// Sends a real message and waits for the result. The settings in the reply are read after the
// send, so they show the state at that point and not the one before it.
Reply email_test_route(const Request& req) {
  std::string to = body_text(req, "to");
  if (to.empty())
    to = with_state([](const StateLock& lock) { return trim(shop_settings(lock).text("smtp_from_email")); });
  OutgoingMail mail;
  mail.to = to;
  mail.subject = "Vellumark test";
  mail.text =
      "Shop email is connected on this computer. This message was sent from Vellumark — not "
      "cloud mail.";
  SendResult r = deliver_shop_email(mail);
  if (!r.ok)
    return json_reply(400, Json{{"ok", false},
                                {"error", r.error.empty() ? "Test send failed." : r.error},
                                {"code", r.code.empty() ? Json() : Json(r.code)},
                                {"settings", public_settings()}});
  return json_reply(200, Json{{"ok", true}, {"to", to}, {"settings", public_settings()}});
}

// The local server's own address, from the Host header the frame has checked (a loopback name
// and this server's port).
std::string redirect_uri_of(const Request& req) {
  auto it = req.headers.find("host");
  std::string host = it == req.headers.end() ? std::string() : trim(it->second);
  // The last colon is the one before the port, also for a bracketed IPv6 name such as [::1]:9001.
  // Only the port, 9001 here, is kept; the host becomes the IPv4 loopback address, and a missing
  // or non-numeric port becomes the default below.
  size_t colon = host.rfind(':');
  std::string port = colon == std::string::npos ? std::string() : host.substr(colon + 1);
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits) port = "8765";
  return "http://127.0.0.1:" + port + OAUTH_REDIRECT_PATH;
}

Reply google_start_route(const Request& req) {
  std::string email = body_text(req, "email");
  std::string from_name = body_text(req, "from_name");
  Json settings;
  // Blank fields are filled from the record and new values are written to it in the same update,
  // so the sign-in and the settings agree. The first callback returns whether anything changed.
  update_settings(
      [&](const StateLock&, Json& record) {
        if (email.empty()) email = trim(as_text(record.value("smtp_from_email", Json())));
        if (from_name.empty()) from_name = trim(as_text(record.value("smtp_from_name", Json())));
        bool changed = false;
        if (!from_name.empty() && record.value("smtp_from_name", Json()) != Json(from_name)) {
          record["smtp_from_name"] = from_name;
          changed = true;
        }
        if (!email.empty() && record.value("smtp_from_email", Json()) != Json(email)) {
          record["smtp_from_email"] = email;
          changed = true;
        }
        // An unchanged record is copied here; after a change the second callback takes the copy.
        // build_google_auth_start then works on that copy once the update is over.
        if (!changed) settings = record;
        return changed;
      },
      [&](const StateLock& lock) { settings = shop_settings(lock).doc(); });
  return json_reply(200, build_google_auth_start(settings, email, from_name, redirect_uri_of(req)));
}

// The page's styles are inline, so the policy allows those and blocks other content. The
// callback's address holds the code and the state, hence no caching and no referrer.
Reply result_page(int status, const std::string& email, bool ok, const std::string& error) {
  Reply r = html_reply(status, connected_html(email, ok, error));
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; "
                         "form-action 'none'; frame-ancestors 'none'");
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

// Google's redirect carries either an error or a code. A reported error or a missing code returns
// before the exchange, so the pending sign-in stays in place. Failures come back as a page and not
// as JSON, because a person's browser is waiting.
Reply google_callback_route(const Request& req) {
  std::string error = trim(req.param("error"));
  if (!error.empty()) return result_page(400, "", false, "Google returned: " + error);
  std::string code = trim(req.param("code"));
  if (code.empty()) return result_page(400, "", false, "Missing authorization code.");
  std::string state = req.param("state");
  try {
    // The settings are copied out so that the exchange, which may block on Google, runs without
    // the state lock.
    Json settings = with_state([](const StateLock& lock) { return shop_settings(lock).doc(); });
    GoogleTokens tokens = exchange_code_for_tokens(code, settings, state, shop_http_setup());
    std::string email;
    // The tokens go into the record as it is now, not into the copy made before the exchange, so
    // changes made meanwhile survive.
    update_settings(
        [&](const StateLock&, Json& record) {
          apply_google_tokens_to_settings(record, tokens);
          email = tokens.email.empty() ? trim(as_text(record.value("smtp_from_email", Json())))
                                       : tokens.email;
          return true;
        },
        [](const StateLock&) {});
    log_line("[mail] signed in with Google");
    return result_page(200, email, true, "");
  } catch (const std::exception& e) {
    std::string why = trim(e.what());
    return result_page(400, "", false, why.empty() ? "Token exchange failed." : why);
  }
}

}  // namespace

// The callback is registered under the constant that redirect_uri_of also appends, so the address
// sent to Google leads back to it.
void register_mail() {
  router().post("/api/email/test", email_test_route);
  router().post("/api/email/google/start", google_start_route);
  router().get(OAUTH_REDIRECT_PATH, google_callback_route);
}

}  // namespace vm
