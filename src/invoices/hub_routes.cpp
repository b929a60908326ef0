// GET /api/invoices, GET /api/invoices/get, POST /api/invoices/open, open-html, print,
// duplicate, payment (record-payment).
#include "app_shell/router.h"
#include "core/numbers.h"
#include "core/text.h"
#include "invoices/desktop_open.h"
#include "invoices/hub.h"
#include "invoices/invoices_routes.h"

namespace vm {
namespace {

// Case and surrounding blanks do not matter, so " Yes " is true. Every other text, "on" and the
// empty text included, is false.
bool flag_text(const std::string& s) {
  std::string t = lower(trim(s));
  return t == "1" || t == "true" || t == "yes";
}

// Body flags may arrive as JSON booleans, numbers or text. A number is true unless it is zero, so
// 0.5 counts as set; what is left goes through the same words as a query flag.
bool flag_json(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return flag_text(as_text(v));
}

// The trimmed `key` of the body, else the trimmed `alt`.
std::string body_text(const Json& p, const char* key, const char* alt = nullptr) {
  std::string v = trim(as_text(member(p, key)));
  if (v.empty() && alt) v = trim(as_text(member(p, alt)));
  return v;
}

// The first of the names present in the query.
std::string param_of(const Request& req, const char* name, const char* alt = nullptr) {
  // Presence decides here, not content: `?from=&date_from=x` gives the empty `from`. This differs
  // from body_text, which moves on to `alt` when the first value is blank.
  if (req.query.count(name)) return req.param(name);
  if (alt && req.query.count(alt)) return req.param(alt);
  return "";
}

// A `limit` that is no number, is below 1 or reaches 1e9 is ignored and q.limit keeps its default.
// A fraction is cut, so 2.9 gives 2.
Reply list_route(const Request& req) {
  InvoiceListQuery q;
  q.q = param_of(req, "q");
  q.status = param_of(req, "status");
  q.date_from = param_of(req, "from", "date_from");
  q.date_to = param_of(req, "to", "date_to");
  q.unpaid = flag_text(param_of(req, "unpaid"));
  q.overdue = flag_text(param_of(req, "overdue"));
  // The 30 stands in only for an absent parameter; a present but empty one is passed on empty.
  q.overdue_days = req.query.count("overdue_days") ? req.param("overdue_days") : "30";
  // The hub draws a page of rows at a time; without `limit` every row is sent.
  if (auto n = parse_number_text(param_of(req, "limit")); n && *n >= 1 && *n < 1e9)
    q.limit = static_cast<size_t>(*n);
  // The query is parsed before the lock is taken, and the lock is held until the whole reply text
  // has been built.
  StateLock lock = lock_state();
  Reply r;
  r.body = list_invoices_reply_text(lock, q);
  return r;
}

Reply get_route(const Request& req) {
  StateLock lock = lock_state();
  OpReply r = get_invoice(lock, trim(req.param("id")));
  return json_reply(r.status, r.body);
}

Reply open_route(const Request& req) {
  // Stays nullopt when the body has no `tech` key, which keeps "not sent" distinct from "sent
  // empty".
  std::optional<std::string> tech;
  if (has_member(req.payload, "tech")) tech = as_text(member(req.payload, "tech"));
  StateLock lock = lock_state();
  OpReply r = open_invoice_for_editing(lock, body_text(req.payload, "id"), tech);
  return json_reply(r.status, r.body);
}

// Opens the document in the system browser; the browser is started without the lock.
Reply open_html_route(const Request& req, bool print) {
  bool autoprint = print || flag_json(member(req.payload, "print")) ||
                   flag_json(member(req.payload, "autoprint"));
  auto host = req.headers.find("host");
  std::string base =
      "http://" + (host == req.headers.end() ? std::string("127.0.0.1:8765") : trim(host->second));
  StateLock lock = lock_state();
  InvoiceOpen open = prepare_invoice_open(lock, body_text(req.payload, "id"), autoprint, base);
  // The url and any refusal are already held in `open`, and nothing below this line uses the
  // state.
  lock.unlock();
  if (open.refusal.status != 200) return json_reply(open.refusal.status, open.refusal.body);
  DesktopOpen shown = open_in_browser(open.url);
  // The url is sent back with the error too, so the caller still has the document's address when
  // no browser came up.
  if (!shown.ok)
    return json_reply(400, Json{{"ok", false}, {"error", shown.error}, {"url", open.url}});
  return json_reply(200, Json{{"ok", true}, {"url", open.url}, {"autoprint", autoprint}});
}

Reply duplicate_route(const Request& req) {
  StateLock lock = lock_state();
  OpReply r = duplicate_invoice(lock, body_text(req.payload, "id"));
  return json_reply(r.status, r.body);
}

Reply payment_route(const Request& req) {
  const Json& p = req.payload;
  Json amount = member(p, "amount");
  bool mark_paid = flag_json(member(p, "mark_paid")) || flag_json(member(p, "paid"));
  // The key's presence decides: a `payment_method` that is null or empty still hides `method`.
  Json method = has_member(p, "payment_method") ? member(p, "payment_method") : member(p, "method");
  StateLock lock = lock_state();
  OpReply r = record_invoice_payment(lock, body_text(p, "id"), amount, mark_paid, method);
  return json_reply(r.status, r.body);
}

}  // namespace

void register_hub_routes() {
  router().get("/api/invoices", list_route);
  router().get("/api/invoices/get", get_route);
  router().post("/api/invoices/open", open_route);
  router().post("/api/invoices/open-html",
                [](const Request& req) { return open_html_route(req, false); });
  router().post("/api/invoices/print",
                [](const Request& req) { return open_html_route(req, true); });
  router().post("/api/invoices/duplicate", duplicate_route);
  router().post("/api/invoices/payment", payment_route);
  router().post("/api/invoices/record-payment", payment_route);
}

}  // namespace vm
