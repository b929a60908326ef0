/*
 * Builds the customer's message for a record and mails it with a PDF of the document, or returns
 * that PDF as a download. A send runs in three parts. Under the state lock it merges the request
 * into the record, stores it and fills a PreparedSend; with the lock released it prints the PDF
 * and delivers the mail; under the lock again it reloads the record and either promotes it to an
 * invoice or puts the old status back. The stored file, found again by its id, links the two
 * locked parts.
 */
#include "invoices/estimate_send.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "app_shell/settings_update.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "invoices/document.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"
#include "invoices/checkout.h"
#include "invoices/payment_links.h"
#include "invoices/records.h"
#include "mail/mime.h"
#include "mail/pdf.h"
#include "mail/shop_email.h"

namespace vm {
namespace fs = std::filesystem;
namespace {

// Rounds half to even before printing, so 0.125 gives "0.12"; to_chars ignores the locale, so 250
// is "250.00" everywhere.
std::string two_decimals(double v) {
  char buf[64];
  double r = round_half_even(v, 2);
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr);
}

std::string rec_text(const Json& rec, const char* key) {
  return rec.is_object() ? trim(as_text(rec.value(key, Json()))) : std::string();
}

std::string rec_id(const Json& rec) { return rec_text(rec, "id"); }

fs::path pdf_path_of(const std::string& id) { return EST_DIR() / (id + ".pdf"); }

// The document written beside its record (requires the state lock).
void write_document(const StateLock& lock, const Json& rec) {
  try {
    atomic_write(estimate_html_path(rec_id(rec)), estimate_html(lock, rec));
  } catch (const std::exception& e) {
    logf("estimate {}: document not written: {}", rec_id(rec), e.what());
  }
}

// A blank "id" counts as absent: {"id": " ", "estimate_id": "E7"} gives "E7".
std::string body_id(const Json& p) {
  std::string id = p.contains("id") ? trim(as_text(p["id"])) : std::string();
  if (id.empty() && p.contains("estimate_id")) id = trim(as_text(p["estimate_id"]));
  return id;
}

// The record a request names, made current; else the current one; null when neither.
// `missing` is set when the request named an id that has no record.
Json named_or_current(const StateLock& lock, const std::string& id, bool& missing) {
  // No id and no current record returns null with `missing` still false, which lets the send route
  // answer 400 there and 404 for an id it can't find.
  missing = false;
  if (!id.empty()) {
    if (!is_bare_name(id)) {
      missing = true;
      return Json();
    }
    Json stored = load_estimate_record(lock, id);
    if (!stored.is_object()) {
      missing = true;
      return Json();
    }
    // Loading by id also changes the shared current estimate, so later requests without an id act
    // on this record.
    set_current_estimate(lock, stored);
    return stored;
  }
  return current_estimate(lock);
}

// Limits on what a send may put into the record (as the editor's save has): the store form
// indents every level, so unchecked nested values would make huge files.
constexpr size_t MAX_LINES = 500;
constexpr size_t MAX_SHORT_TEXT = 500;  // characters

bool short_scalar(const Json& v) {
  if (v.is_object() || v.is_array()) return false;
  return !v.is_string() || utf8_length(v.get_ref<const std::string&>()) <= MAX_SHORT_TEXT;
}

// "" when the body's lines and contact have shapes a record can keep, else why not.
std::string send_body_problem(const Json& p) {
  // Only "desc" and "amount" are checked because the send copies nothing else from a line. An item
  // that is not an object passes here and later becomes a line with an amount of 0. Exactly 500
  // lines are accepted, 501 refused.
  if (p.contains("line_items") && p["line_items"].is_array()) {
    if (p["line_items"].size() > MAX_LINES)
      return "An estimate holds at most " + std::to_string(MAX_LINES) + " lines.";
    for (const Json& item : p["line_items"])
      if (item.is_object() && ((item.contains("desc") && !short_scalar(item["desc"])) ||
                               (item.contains("amount") && !short_scalar(item["amount"]))))
        return "Each line needs a short description and an amount.";
  }
  if (p.contains("contact") && p["contact"].is_object())
    for (auto it = p["contact"].begin(); it != p["contact"].end(); ++it)
      if (!short_scalar(it.value()))
        return "Contact fields must be text of at most " + std::to_string(MAX_SHORT_TEXT) + " characters.";
  return "";
}

// Everything a send prepared under the lock, for the unlocked part.
struct PreparedSend {
  std::string id;
  std::string status_before;  // the record's status before this send, put back on failure
  Json had_status;            // whether it had one (null when not)
  OutgoingMail mail;
  fs::path html_path;
  fs::path pdf_path;
  Json reply;
};

// Answers 404 for an unknown id and 400 for a bad body, no record or no recipient, but 200 with ok
// false when shop mail is not connected or delivery fails. A caller must therefore read "ok" and
// not just the status.
Reply estimate_send_route(const Request& req) {
  const Json p = req.payload.is_object() ? req.payload : Json::object();
  const std::string id = body_id(p);
  if (std::string problem = send_body_problem(p); !problem.empty())
    return json_reply(400, Json{{"ok", false}, {"error", problem}});
  // A card checkout link for the record's total is made before the lock is taken (the call
  // to the card processor must not hold the shop); the prepare step below then finds it
  // cached. Lines sent with the request change the total, so the link waits for the next view.
  if (!(p.contains("line_items") && p["line_items"].is_array() && !p["line_items"].empty())) {
    // Declared outside the inner block so that the lock is already released when the checkout
    // session is requested.
    Json current;
    {
      StateLock lock = lock_state();
      bool missing = false;
      current = named_or_current(lock, id, missing);
    }
    const std::string st = current.is_object() ? as_text(current.value("status", Json())) : "";
    if (current.is_object() && st != "paid" && st != "void")
      (void)create_shop_estimate_checkout_session(current);
  }
  PreparedSend prep;
  {
    // The record is fetched again instead of reusing `current`, because another request may have
    // changed it while the lock was free.
    StateLock lock = lock_state();
    bool missing = false;
    Json rec = named_or_current(lock, id, missing);
    // A mistyped or deleted id must not mail whichever record happens to be current.
    if (missing) return json_reply(404, Json{{"ok", false}, {"error", "Estimate not found."}});
    if (!rec.is_object()) return json_reply(400, Json{{"ok", false}, {"error", "No estimate yet."}});

    // 2. Lines as description and amount, checked before anything changes.
    if (p.contains("line_items") && p["line_items"].is_array() && !p["line_items"].empty()) {
      // The new lines are gathered apart from the record, so an unreadable amount throws before
      // the old ones are replaced. Amounts of 120.5 and "" give 120.5 and 0.0, with a total of
      // 120.5.
      Json lines = Json::array();
      double total = 0.0;
      for (const Json& item : p["line_items"]) {
        const Json it = item.is_object() ? item : Json::object();
        const Json& a = it.contains("amount") ? it["amount"] : Json();
        std::optional<double> amount =
            (a.is_null() || (a.is_string() && trim(a.get<std::string>()).empty()))
                ? std::optional<double>(0.0)
                : read_number(a);
        // Infinity and NaN are refused like unreadable text, since one such amount would spoil the
        // total. The message quotes a shortened copy of the input.
        if (!amount || !std::isfinite(*amount))
          throw UserError("Line amount \"" + utf8_prefix(as_text(a), 40) + "\" is not a number.");
        lines.push_back(Json{{"desc", as_text(it.value("desc", Json()))}, {"amount", *amount}});
        total += *amount;
      }
      rec["line_items"] = std::move(lines);
      rec["total"] = round_money(total);
    }
    // 3.
    if (p.contains("payment_link")) rec["payment_link"] = shop_job_payment_link(lock);
    if (p.contains("terms_template")) {
      std::string t = as_text(p["terms_template"]);
      rec["terms_template"] = t.empty() ? "custom" : t;
    }
    if (p.contains("terms_body")) rec["terms_body"] = as_text(p["terms_body"]);
    // 4.
    if (p.contains("contact") && p["contact"].is_object() && !p["contact"].empty()) {
      if (!rec["contact"].is_object()) rec["contact"] = Json::object();
      for (auto it = p["contact"].begin(); it != p["contact"].end(); ++it)
        rec["contact"][it.key()] = it.value();
      rec["customer"] = customer_name(rec["contact"]);
    }
    // Comes after the contact merge, so an address typed here wins over contact.email from the
    // same request. A blank one leaves the contact's address alone.
    std::string typed_email = p.contains("email") ? trim(as_text(p["email"])) : std::string();
    if (!typed_email.empty()) {
      if (!rec["contact"].is_object()) rec["contact"] = Json::object();
      rec["contact"]["email"] = typed_email;
      rec["customer"] = customer_name(rec["contact"]);
    }
    // 5.
    PayLink pay = resolve_estimate_pay_url(lock, rec, true);
    std::string pay_link = pay.url.empty() ? shop_job_payment_link(lock) : pay.url;
    EstimateMail em = estimate_mail(rec, p.contains("email") ? p["email"] : Json(),
                                    p.contains("subject") ? p["subject"] : Json(),
                                    p.contains("body") ? p["body"] : Json(), pay_link);
    Json view = settings_public(lock);
    // 6.
    if (em.email.empty()) {
      // The request's edits are kept although nothing can be sent, so the next attempt starts from
      // them.
      rec = persist_estimate(lock, rec);
      return json_reply(400, Json{{"ok", false},
                                  {"error", "Need an email on the customer to send."},
                                  {"estimate", rec},
                                  {"settings", view}});
    }
    // A recipient or subject that would add header lines (or reach several people) is refused
    // before the record changes.
    if (auto problem = single_address_problem(em.email, "The recipient address"))
      throw UserError(*problem);
    if (auto problem = header_text_problem(em.subject, "The subject")) throw UserError(*problem);
    if (em.subject.size() > MAX_SUBJECT_BYTES) throw UserError("The subject is too long.");
    // 7.
    prep.had_status = rec.value("status", Json());
    prep.status_before = as_text(prep.had_status);
    rec["email_subject"] = em.subject;
    rec["email_body"] = em.body;
    rec["status"] = status_before_send(rec);
    // Stored before the lock is released: the part after the delivery reads the record back from
    // its file and must find these edits there.
    rec = persist_estimate(lock, rec);
    prep.id = rec_id(rec);
    // 8.
    const bool configured = shop_smtp_configured(shop_settings(lock).doc());
    prep.reply = Json{{"ok", false},          {"mailto", em.mailto},   {"email", em.email},
                      {"subject", em.subject}, {"body", em.body},       {"estimate", rec},
                      {"settings", view},      {"smtp_configured", configured}};
    if (!configured) {
      // Nothing went out: the record keeps the status it had.
      if (prep.had_status.is_null()) rec.erase("status");
      else rec["status"] = prep.had_status;
      rec = persist_estimate(lock, rec);
      // The reply was filled with the record as changed for sending, so its copy has to be
      // replaced once the status is put back.
      prep.reply["estimate"] = rec;
      prep.reply["error"] = "Connect shop email in Admin to send from your address.";
      prep.reply["code"] = EMAIL_NOT_CONNECTED_CODE;
      return json_reply(200, prep.reply);
    }
    // 9. The document as it goes out, and its e-mail copy.
    rec["payment_link"] = shop_job_payment_link(lock);
    // persist_estimate has just written a document at this same path; this one replaces it, with
    // the shop's payment link read afresh. That link goes into the document and the e-mail copy,
    // while the record's file stays as stored above.
    write_document(lock, rec);
    prep.mail.to = em.email;
    prep.mail.subject = em.subject;
    prep.mail.text = em.body;
    prep.mail.html = estimate_email_html(lock, rec);
    prep.html_path = estimate_html_path(prep.id);
    prep.pdf_path = pdf_path_of(prep.id);
  }

  // Unlocked: the browser run and the SMTP exchange.
  PdfResult pdf = html_file_to_pdf(prep.html_path, prep.pdf_path);
  std::error_code ec;
  // Success from the printer is not enough: the file must be there too, or the mail goes out
  // without an attachment. The error_code form reports trouble as false instead of throwing.
  const bool pdf_counts = pdf.ok && fs::is_regular_file(prep.pdf_path, ec);
  if (pdf_counts) prep.mail.attach_pdf_path = prep.pdf_path;
  SendResult sent = deliver_shop_email(prep.mail);

  StateLock lock = lock_state();
  // Read from disk again, since the record may have changed while the lock was free. The older
  // copy from the reply is used only when no record can be loaded.
  Json rec = load_estimate_record(lock, prep.id);
  if (!rec.is_object()) rec = prep.reply["estimate"];
  Json reply = prep.reply;
  if (!sent.ok) {
    // 11. A failed send leaves the record's status as it was before.
    if (prep.had_status.is_null()) rec.erase("status");
    else rec["status"] = prep.had_status;
    // Failing to store the old status is only logged, because the reply still has to report why
    // the delivery failed.
    try {
      rec = persist_estimate(lock, rec);
    } catch (const std::exception& e) {
      logf("estimate {}: status not put back: {}", prep.id, e.what());
    }
    reply["estimate"] = rec;
    reply["error"] = sent.error.empty() ? "Could not send email." : sent.error;
    reply["code"] = sent.code.empty() ? "smtp_error" : sent.code;
    reply["pdf_attached"] = false;
    if (!pdf_counts) reply["pdf_warning"] = pdf.error.empty() ? "PDF not generated" : pdf.error;
    return json_reply(200, reply);
  }
  // 12.
  try {
    // The mail has gone, so from here the answer is success whatever happens to the record. The
    // promotion handles its own storing errors; the catch below covers anything else it throws.
    rec = promote_estimate_to_invoice(lock, rec, "email");
  } catch (const std::exception& e) {
    logf("estimate {}: promotion after send failed: {}", prep.id, e.what());
    std::string st = _normalize_invoice_status(rec.value("status", Json()));
    if (st != "paid" && st != "partial" && st != "void") rec["status"] = "sent";
    rec["doc_kind"] = "invoice";
    // A second failure is dropped, and the reply still carries the record as changed in memory.
    try {
      rec = persist_estimate(lock, rec);
    } catch (const std::exception&) {
    }
  }
  reply["ok"] = true;
  reply["sent"] = true;
  reply["from"] = sent.from;
  reply["message"] = "Invoice sent to " + prep.mail.to;
  reply["pdf_attached"] = pdf_counts;
  if (!pdf_counts)
    reply["pdf_warning"] =
        pdf.error.empty() ? "PDF not generated; HTML email still sent" : pdf.error;
  reply["estimate"] = rec;
  reply["invoice"] = _invoice_summary(rec);
  return json_reply(200, reply);
}

// GET /api/estimate/pdf?id=X: the document as a PDF download (the current record without id).
Reply estimate_pdf_route(const Request& req) {
  std::string id = trim(req.param("id"));
  fs::path html, pdf;
  {
    StateLock lock = lock_state();
    bool missing = false;
    // Unlike a send, naming an id here does not make that record current.
    Json rec = id.empty() ? current_estimate(lock) : load_estimate_record(lock, id);
    if (!id.empty() && !rec.is_object()) missing = true;
    if (missing) return json_reply(404, Json{{"ok", false}, {"error", "Estimate not found."}});
    if (!rec.is_object()) return json_reply(400, Json{{"ok", false}, {"error", "No estimate yet."}});
    id = rec_id(rec);
    // The current estimate can be set in memory without having been stored, so its id is checked
    // here before it becomes part of a file name.
    if (id.empty() || !is_bare_name(id))
      return json_reply(400, Json{{"ok", false}, {"error", "Estimate record needs an id."}});
    // Written afresh under the lock so that the PDF shows the record as it is now; the printing
    // itself then runs with the lock released.
    write_document(lock, rec);
    html = estimate_html_path(id);
    pdf = pdf_path_of(id);
  }
  PdfResult made = html_file_to_pdf(html, pdf);
  if (!made.ok) return json_reply(500, Json{{"ok", false}, {"error", made.error}});
  std::optional<std::string> bytes = read_file(pdf);
  if (!bytes) return json_reply(500, Json{{"ok", false}, {"error", "PDF generation failed"}});
  return bytes_reply(std::move(*bytes), "application/pdf", id + ".pdf");
}

}  // namespace

Json EstimateMail::json() const {
  return Json{{"email", email}, {"subject", subject}, {"body", body}, {"mailto", mailto},
              {"payment_link", payment_link}};
}

// Bytes are read as unsigned, which keeps c >> 4 within 0 to 15 for non-ASCII text. A space
// becomes %20, a newline %0A, and "é", two bytes in UTF-8, becomes %C3%A9.
std::string mailto_escape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '.' || c == '-' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Overrides count only when they hold text. Subject and body then fall back to wording built from
// the record, so neither is ever empty; the recipient falls back to the contact's address and may
// stay "", which leaves the mailto link empty too.
EstimateMail estimate_mail(const Json& rec, const Json& email, const Json& subject, const Json& body,
                           const std::string& pay_link) {
  EstimateMail m;
  m.email = email.is_null() ? std::string() : trim(as_text(email));
  if (m.email.empty() && rec.is_object() && rec.value("contact", Json()).is_object())
    m.email = trim(as_text(rec["contact"].value("email", Json())));
  m.payment_link = pay_link;
  std::string customer = rec_text(rec, "customer");
  if (customer.empty() && rec.is_object() && rec.value("contact", Json()).is_object()) {
    const Json& c = rec["contact"];
    // The outer trim removes the space left over when only one of the two names is filled in.
    std::string name = trim(trim(as_text(c.value("first", Json()))) + " " +
                            trim(as_text(c.value("last", Json()))));
    customer = name;
  }
  if (customer.empty()) customer = "there";
  std::string vehicle = rec_text(rec, "vehicle");
  if (vehicle.empty()) vehicle = "your vehicle";
  double total = rec.is_object() ? _parse_money(rec.value("total", Json()), 0.0) : 0.0;
  std::string money = two_decimals(total);
  m.subject = subject.is_null() ? std::string() : trim(as_text(subject));
  if (m.subject.empty()) m.subject = "Tint estimate " + rec_text(rec, "id") + " — $" + money;
  std::string b = body.is_null() ? std::string() : as_text(body);
  // Only the test trims: a caller's body with some text in it is kept exactly as given and gets no
  // pay link added.
  if (trim(b).empty()) {
    b = "Hi " + customer + ",\n\nYour tint estimate is $" + money + " for " + vehicle + ".\n";
    if (!pay_link.empty()) b += "Pay here: " + pay_link + "\n";
    b += "\nReply if you want any changes before we lock it in.\n";
  }
  m.body = b;
  if (!m.email.empty())
    m.mailto = "mailto:" + m.email + "?subject=" + mailto_escape(m.subject) +
               "&body=" + mailto_escape(m.body);
  return m;
}

void register_estimate_send_routes() {
  router().post("/api/estimate/send", estimate_send_route);
  router().get("/api/estimate/pdf", estimate_pdf_route);
}

}  // namespace vm
