#include "app/settings_wiring.h"

#include "app_shell/errors.h"
#include "app_shell/settings_update.h"
#include "core/text.h"

#ifdef VM_HAS_FILM
#include "film/job_cost.h"
#endif
#ifdef VM_HAS_INVOICES
#include "invoices/branding.h"
#include "invoices/payment_links.h"
#include "invoices/terms.h"
#endif
#ifdef VM_HAS_PRICING
#include "pricing/price_book.h"
#endif

#include <cctype>
#include <string>

namespace vm {
namespace {

// The maker's accent: what an unreadable colour becomes.
constexpr const char* MAKER_ACCENT = "#fd6c02";

// "#" and six hex digits (lower-cased), or three doubled; anything else gives the maker's accent.
std::string hex_color(const Json& value) {
  std::string t = lower(trim(as_text(value)));
  auto hex = [&](size_t from) {
    for (size_t i = from; i < t.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  if (t.size() == 7 && t[0] == '#' && hex(1)) return t;
  if (t.size() == 4 && t[0] == '#' && hex(1)) return {'#', t[1], t[1], t[2], t[2], t[3], t[3]};
  return MAKER_ACCENT;
}

// Stands in for the invoice document's branding update until that room owns it: the shop's
// identity fields are stored trimmed and the accent as a colour. A logo cannot be kept yet, and
// saying so beats dropping it silently.
void store_branding_fields(const StateLock&, Json& record, const Json& body) {
  if (!body.is_object()) return;
  for (const char* k :
       {"shop_name", "shop_address", "shop_phone", "shop_email", "shop_website", "invoice_footer"})
    if (has_member(body, k)) record[k] = trim(as_text(member(body, k)));
  if (!has_member(body, "shop_name") && has_member(body, "business_name"))
    record["shop_name"] = trim(as_text(member(body, "business_name")));
  if (has_member(body, "invoice_accent"))
    record["invoice_accent"] = hex_color(member(body, "invoice_accent"));
  else if (has_member(body, "accent_color"))
    record["invoice_accent"] = hex_color(member(body, "accent_color"));
  if (!trim(as_text(member(body, "invoice_logo"))).empty())
    throw UserError("This version cannot keep a shop logo yet; the other settings were not saved.");
}

#ifndef VM_HAS_PRICING
// Stands in for the price book room's save in a build without it: the book is kept as sent.
void store_price_book_as_sent(const StateLock&, Json& record, const Json& price_book) {
  record["price_book"] = price_book;
}
#endif

}  // namespace

void wire_settings_hooks() {
  SettingsRoomHooks& h = settings_room_hooks();
  h.apply_branding = store_branding_fields;
#ifdef VM_HAS_PRICING
  h.save_price_book = apply_price_book_to_settings;
#else
  h.save_price_book = store_price_book_as_sent;
#endif
#ifdef VM_HAS_INVOICES
  h.apply_branding = apply_invoice_branding_payload;
  h.branding_view = [](const StateLock& lock, const Json& record) {
    return invoice_branding(lock, record).view_fields();
  };
  h.is_maker_link = [](std::string_view text) { return is_software_billing_url(text); };
  h.check_payment_link = [](std::string_view text) {
    return validate_shop_job_payment_link(text);
  };
  h.mirror_terms_templates = load_terms_templates;
  h.terms_templates = [](const StateLock& lock) { return invoice_terms_templates(lock); };
#endif
#ifdef VM_HAS_FILM
  h.job_cost = [](const StateLock& lock) { return job_cost(lock); };
#endif
}

}  // namespace vm
