// GET /api/estimate/html (/api/invoices/html), GET and POST /api/invoices/branding/preview
// (/api/estimate/branding-preview), GET /api/invoices/branding/logo.
#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/numbers.h"
#include "core/text.h"
#include "invoices/checkout.h"
#include "invoices/document.h"
#include "invoices/estimate_store.h"
#include "invoices/hub.h"
#include "invoices/invoices_routes.h"
#include "invoices/records.h"

namespace vm {
namespace {

bool flag(const std::string& s) {
  std::string t = lower(trim(s));
  return t == "1" || t == "true" || t == "yes";
}

// A document reply: the page's policy in the header too, where it also keeps the page out of
// frames of other sites.
Reply document_reply(std::string html) {
  Reply r = html_reply(200, html);
  r.headers.emplace_back("Content-Security-Policy",
                         std::string(DOCUMENT_CSP) + "; frame-ancestors 'self'");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Reply estimate_html_route(const Request& req) {
  std::string id = trim(req.param("id"));
  bool autoprint = flag(req.param("autoprint"));
  auto find = [&](const StateLock& lock) {
    return id.empty() ? current_estimate(lock) : load_estimate_record(lock, id);
  };
  Json rec = with_state(find);
  if (!rec.is_object()) return not_found_reply();
  // The card checkout is asked for without the lock; the record is read again afterwards, and
  // a session made for an amount it no longer has is not used.
  Json checkout = create_shop_estimate_checkout_session(rec);
  StateLock lock = lock_state();
  rec = find(lock);
  if (!rec.is_object()) return not_found_reply();
  std::string rec_id = trim(as_text(member(rec, "id")));
  std::string html = estimate_html(lock, rec, false, &checkout);
  if (!rec_id.empty() && is_bare_name(rec_id)) atomic_write(estimate_html_path(rec_id), html);
  lock.unlock();
  if (autoprint && !rec_id.empty()) {
    // The document itself never runs script: printing on arrival is done by the invoice page,
    // which shows the document in a frame and prints that frame.
    Reply r;
    r.status = 303;
    r.content_type = "text/plain; charset=utf-8";
    r.headers.emplace_back("Location", "/invoice.html?id=" + url_encode(rec_id) + "&print=1");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }
  return document_reply(std::move(html));
}

Reply preview_get_route(const Request&) {
  StateLock lock = lock_state();
  return document_reply(estimate_html(lock, branding_preview_estimate(lock)));
}

// The branding of a preview: the current one, or the body's unsaved branding fields laid over
// the settings (an unsaved logo is checked like an upload and shown, never stored).
InvoiceBranding preview_branding(const StateLock& lock, const Json& fields) {
  if (!fields.is_object()) return invoice_branding(lock);
  Json settings = shop_settings(lock).doc();
  Json b = fields;
  if (b.contains("business_name") && !b.contains("shop_name")) b["shop_name"] = b["business_name"];
  if (b.contains("accent_color") && !b.contains("invoice_accent"))
    b["invoice_accent"] = b["accent_color"];
  for (const char* k : {"shop_name", "shop_address", "shop_phone", "shop_email", "shop_website",
                        "invoice_footer", "invoice_accent"})
    if (b.contains(k)) settings[k] = trim(as_text(b[k]));
  std::string shop_logo = invoice_logo_data_url(lock);
  if (flag(as_text(member(b, "invoice_logo_clear")))) shop_logo.clear();
  const Json& logo = member(b, "invoice_logo");
  if (logo.is_string() && starts_with_icase(trim(logo.get<std::string>()), "data:image/")) {
    ImageFile img = decode_logo_data_url(logo.get<std::string>());
    shop_logo = "data:" + img.mime + ";base64," + base64_encode(img.bytes);
  }
  bool has_logo = !shop_logo.empty();
  return invoice_branding(settings, has_logo, has_logo ? shop_logo : corvanta_logo_data_url(lock));
}

Reply preview_post_route(const Request& req) {
  const Json& body = req.payload;
  StateLock lock = lock_state();
  const Json& given = member(body, "estimate");
  Json rec;
  if (given.is_object() && !given.empty())
    rec = given;
  else if (current_estimate(lock).is_object())
    rec = current_estimate(lock);
  else
    rec = branding_preview_estimate(lock);
  auto rate = read_number(member(rec, "tax_rate"));
  apply_estimate_totals(rec, rate && *rate != 0.0);
  InvoiceBranding branding = preview_branding(lock, member(body, "branding"));
  DocumentContext ctx{branding, resolve_estimate_pay_url(lock, rec, false)};
  std::string html = render_estimate_document(rec, ctx, false);
  return json_reply(200, Json{{"ok", true}, {"html", html}, {"branding", branding.to_json()}});
}

Reply logo_route(const Request&) {
  StateLock lock = lock_state();
  std::optional<ImageFile> logo = read_invoice_logo(lock);
  lock.unlock();
  if (!logo) return not_found_reply();
  Reply r;
  r.content_type = logo->mime;  // the type its bytes show, whatever the file's name says
  r.body = std::move(logo->bytes);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  return r;
}

}  // namespace

void register_document_routes() {
  router().get("/api/estimate/html", estimate_html_route);
  router().get("/api/invoices/html", estimate_html_route);
  router().get("/api/invoices/branding/preview", preview_get_route);
  router().get("/api/estimate/branding-preview", preview_get_route);
  router().post("/api/invoices/branding/preview", preview_post_route);
  router().post("/api/estimate/branding-preview", preview_post_route);
  router().get("/api/invoices/branding/logo", logo_route);
}

}  // namespace vm
