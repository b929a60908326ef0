// E-mailing a document: the customer message (subject, text, mailto link), and the send route
// that renders the document, prints its PDF and delivers it over the shop's mailbox.
#pragma once

#include <string>

#include "core/json.h"

namespace vm {

// The customer message of a record (the result of estimate_mail).
struct EstimateMail {
  std::string email;    // the recipient, may be ""
  std::string subject;
  std::string body;     // plain text
  std::string mailto;   // "mailto:..." or "" without a recipient
  std::string payment_link;
  Json json() const;    // {"email", "subject", "body", "mailto", "payment_link"}
};

// Pure: `email`, `subject` and `body` are the caller's overrides (null = none); `pay_link` is
// the pay link for e-mail already resolved by the caller (the card checkout or the shop's
// payment link), "" for none.
EstimateMail estimate_mail(const Json& rec, const Json& email, const Json& subject, const Json& body,
                           const std::string& pay_link);

// Percent-encoding of mailto fields: letters, digits and "_.-~/" stay, every other byte %XX.
std::string mailto_escape(std::string_view text);

// POST /api/estimate/send and GET /api/estimate/pdf.
void register_estimate_send_routes();

}  // namespace vm
