/*
 * Sends one message through the shop's mailbox and turns the outcome into a result the shop can
 * read. The sending function works on its own copy of the settings: it normalises them, checks and
 * builds the message, obtains a password or Google token, submits over SMTP and sorts failures
 * into codes. The delivery function wraps it with the program's state, copying the settings
 * beforehand and storing a renewed token afterwards. No lock is held during the network work, and
 * secrets are masked before failure text reaches the result.
 */
#include "mail/shop_email.h"

#include <ctime>

#include "app_shell/errors.h"
#include "app_shell/outgoing.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "app_shell/settings_update.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "mail/google_oauth.h"
#include "mail/mime.h"
#include "mail/smtp.h"

namespace vm {
namespace {

std::string text_of(const Json& s, const char* key) {
  return s.is_object() ? as_text(s.value(key, Json())) : std::string();
}

// "Mon, 21 Dec 2026 06:10:00 +0000": the Date header in UTC, without the locale.
std::string rfc5322_date_now() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // tm counts months from 0 and years from 1900, so tm_mon 11 with tm_year 126 prints "Dec 2026".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string domain_of(const std::string& address) {
  size_t at = address.rfind('@');
  return at == std::string::npos ? std::string("vellumark.local") : address.substr(at + 1);
}

const char* GMAIL_PASSWORD_MESSAGE =
    "Gmail rejected that password. Use Sign in with Google, or create a 16-character App "
    "Password (Google Account → Security → App passwords) — not your normal Gmail password.";

}  // namespace

Json SendResult::json() const {
  if (ok) return Json{{"ok", true}, {"from", from}};
  Json j = {{"ok", false}, {"error", error}};
  if (!code.empty()) j["code"] = code;
  return j;
}

std::string mask_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    // Steps over the three stars just written. With the secret "*", searching from the same place
    // would find its own replacement and never end.
    pos += 3;
  }
  return text;
}

Json classify_gmail_smtp_error(const std::string& error, const std::string& password) {
  // Masking comes before lowercasing because the password is matched by exact case. It also keeps
  // a password that contains "534" from being mistaken for Gmail's reply code.
  std::string masked = mask_secret(error, password);
  std::string low = lower(masked);
  for (const char* sign : {"534", "application-specific password", "invalidsecondfactor",
                           "username and password not accepted", "5.7.9", "5.7.8"})
    if (low.find(sign) != std::string::npos)
      return Json{{"ok", false}, {"code", GMAIL_APP_PASSWORD_CODE}, {"error", GMAIL_PASSWORD_MESSAGE}};
  return Json{{"ok", false}, {"error", masked}};
}

SendResult send_shop_email(Json s, const OutgoingMail& mail, const MailTransportSetup& setup) {
  SendResult r;
  // 1. The settings.
  const std::string host = trim(text_of(s, "smtp_host"));
  // 587 stands when the setting is missing, not a number or out of range, such as 0 or 70000.
  int port = 587;
  if (auto n = read_number(s.value("smtp_port", Json())); n && *n >= 1 && *n <= 65535)
    port = static_cast<int>(*n);
  std::string security = lower(trim(text_of(s, "smtp_security")));
  // An unknown or empty value becomes "starttls", so a typing error never turns encryption off;
  // only an explicit "none" does.
  if (security != "starttls" && security != "ssl" && security != "none") security = "starttls";
  std::string user = trim(text_of(s, "smtp_user"));
  if (user.empty()) user = trim(text_of(s, "smtp_from_email"));
  std::string password;
  // Google shows app passwords in blocks of four, so "abcd efgh ijkl mnop" pasted as shown becomes
  // the 16 characters the login expects.
  for (char c : text_of(s, "smtp_password"))
    if (c != ' ') password += c;
  const std::string from_email = trim(text_of(s, "smtp_from_email"));
  const std::string from_name = trim(text_of(s, "smtp_from_name"));
  std::string mode = lower(trim(text_of(s, "smtp_auth_mode")));
  if (mode.empty()) mode = "password";
  const std::string to = trim(mail.to);

  // 2.
  if (!shop_smtp_configured(s)) {
    r.code = EMAIL_NOT_CONNECTED_CODE;
    r.error = "Shop email is not connected. Connect SMTP in Admin.";
    return r;
  }
  if (to.empty()) {
    r.error = "Need an email To: address to send.";
    return r;
  }

  // 3. The message; a header value that would break the header block is refused outright.
  MailMessage m;
  m.from_email = from_email;
  m.from_name = from_name;
  m.to = to;
  m.subject = mail.subject;
  m.text = mail.text;
  // This must run before build_mime_message, which relies on checked header values. It also comes
  // before the token request, so a bad recipient causes no network traffic.
  if (auto problem = mail_message_problem(m)) throw UserError(*problem);
  if (!trim(mail.html).empty()) {
    m.html = mail.html;
  } else if (!mail.attach_html_path.empty()) {
    if (auto a = attachment_from_file(mail.attach_html_path, "text/html"))
      m.attachments.push_back(std::move(*a));
  }
  if (!mail.attach_pdf_path.empty())
    if (auto a = attachment_from_file(mail.attach_pdf_path, "application/pdf"))
      m.attachments.push_back(std::move(*a));
  // One fresh random value serves as both the boundary seed and the local part of the Message-ID.
  std::string seed = uuid4_hex();
  std::string message =
      build_mime_message(m, seed, rfc5322_date_now(), "<" + seed + "@" + domain_of(from_email) + ">");

  // 4-6.
  SmtpConnection conn;
  conn.host = host;
  conn.port = port;
  conn.security = security;
  conn.user = user;
  conn.trust_file = setup.trust_file;
  std::string failure;
  if (mode == "xoauth2") {
    try {
      // ensure_access_token may change s, so the earlier copy is what shows which token keys
      // differ. Only those go into settings_changes, and an unchanged token leaves it empty.
      const Json before = s;
      conn.bearer_token = ensure_access_token(s, setup.google_http, unix_now());
      for (const char* k : {"google_oauth_access_token", "google_oauth_token_expiry",
                            "google_oauth_refresh_token"})
        if (s.value(k, Json()) != before.value(k, Json())) r.settings_changes[k] = s[k];
    } catch (const std::exception& e) {
      // A failed renewal is held as text rather than thrown, so it skips the SMTP step and gets
      // the same masking and wording as a refused login.
      failure = e.what();
    }
  } else {
    // Every mode other than "xoauth2" ends up here and logs in with the password.
    conn.password = password;
  }
  if (failure.empty()) {
    SmtpOutcome out = smtp_submit(conn, from_email, to, message);
    if (out.ok) {
      r.ok = true;
      r.from = from_email;
      return r;
    }
    failure = out.error;
  }
  r.settings_changes = Json::object();  // a renewal is kept only with a successful send

  // 7. Put into words.
  Json gmail = classify_gmail_smtp_error(failure, password);
  if (as_text(gmail.value("code", Json())) == GMAIL_APP_PASSWORD_CODE) {
    r.code = GMAIL_APP_PASSWORD_CODE;
    r.error = as_text(gmail["error"]);
    return r;
  }
  std::string masked = mask_secret(failure, password);
  if (!conn.bearer_token.empty()) masked = mask_secret(masked, conn.bearer_token);
  std::string low = lower(masked);
  if (mode == "xoauth2" || low.find("sign in with google") != std::string::npos ||
      low.find("refresh") != std::string::npos) {
    r.code = GOOGLE_REAUTH_CODE;
    // Text that already tells the shop to sign in with Google keeps its own wording; anything else
    // in this branch is replaced by the general sentence.
    r.error = low.find("sign in with google") != std::string::npos
                  ? masked
                  : "Google mail sign-in expired. Click Sign in with Google again.";
    return r;
  }
  r.error = masked;
  return r;
}

SendResult deliver_shop_email(const OutgoingMail& mail) {
  // The lambda returns a copy, so the lock is released before the slow token and SMTP exchanges
  // begin.
  Json settings = with_state([](const StateLock& lock) { return shop_settings(lock).doc(); });
  MailTransportSetup setup;
  setup.trust_file = tls_trust_file();
  setup.google_http = shop_http_setup();
  SendResult r = send_shop_email(std::move(settings), mail, setup);
  if (r.ok && !r.settings_changes.empty()) {
    const Json changes = r.settings_changes;
    try {
      update_settings(
          [&](const StateLock&, Json& record) {
            // Only the changed token keys are written onto the current record. Storing the whole
            // earlier copy would undo settings saved by someone else while the mail was going out.
            for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
            return true;
          },
          [](const StateLock&) {});
    } catch (const std::exception& e) {
      // The message went; the next send renews the token again.
      logf("[mail] the renewed Google token was not stored: {}", e.what());
    }
  }
  return r;
}

}  // namespace vm
