// Delivery of one message over the shop's own mailbox: the settings read, the message built,
// the login (password, or Google's XOAUTH2 with the token renewed when it runs out), and the
// failures put into words the shop can act on.
//
// Thread rule: send_shop_email takes everything as plain values and touches no shop state;
// deliver_shop_email takes the state lock only briefly (to copy the settings and to store a
// renewed token) and must be called WITHOUT it. Both block for the SMTP exchange.
#pragma once

#include <filesystem>
#include <string>

#include "core/http_client.h"
#include "core/json.h"

namespace vm {

inline constexpr const char* EMAIL_NOT_CONNECTED_CODE = "email_not_connected";
inline constexpr const char* GOOGLE_REAUTH_CODE = "google_reauth_required";

struct OutgoingMail {
  std::string to;
  std::string subject;
  std::string text;
  std::string html;                          // "" = no HTML alternative
  std::filesystem::path attach_html_path;    // attached only without `html`, when it exists
  std::filesystem::path attach_pdf_path;     // attached when it names a non-empty file
};

struct SendResult {
  bool ok = false;
  std::string from;   // the sender address (on success)
  std::string error;
  std::string code;   // "email_not_connected", "gmail_app_password_required",
                      // "google_reauth_required", or ""
  // Settings keys the send changed (a renewed Google token), to be stored by the caller.
  Json settings_changes = Json::object();
  Json json() const;  // {"ok": true, "from"} or {"ok": false, "error"[, "code"]}
};

// What the sender needs besides the settings record.
struct MailTransportSetup {
  std::filesystem::path trust_file;  // "" = the system's store
  HttpSetup google_http;             // the token endpoint calls in Google mode
};

// {"ok": false, "code": "gmail_app_password_required", "error": the Gmail advice} when the
// error text (password masked) reads like Gmail refusing an account password, else
// {"ok": false, "error": the masked text}.
Json classify_gmail_smtp_error(const std::string& error, const std::string& password);

// Every occurrence of `secret` in `text` replaced by "***" (nothing when secret is empty).
std::string mask_secret(std::string text, const std::string& secret);

// One delivery with the settings record `settings` (a copy; its Google token may be renewed
// in it). Throws UserError when a header value (recipient, subject, sender) holds a line
// break or the recipient is not one address; every other failure is a result.
SendResult send_shop_email(Json settings, const OutgoingMail& mail, const MailTransportSetup& setup);

// The program's delivery: the current settings and trust file, and a renewed token stored
// (credential store) after a successful send. Call without the state lock.
SendResult deliver_shop_email(const OutgoingMail& mail);

}  // namespace vm
