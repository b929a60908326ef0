/*
 * Supplies the terms texts by laying the shop's saved templates over a built-in set.
 * load_terms_templates copies the setting into the invoices state, and invoice_terms_templates
 * merges from that state at each call, not from the setting. The load therefore has to come first
 * for saved templates to appear.
 */
#include "invoices/terms.h"

#include <cctype>

#include "app_shell/settings_store.h"
#include "core/text.h"
#include "invoices/invoices_state.h"

namespace vm {

const Json& INVOICE_TERMS_DEFAULTS() {
  // Built once at first use and shared by all callers, so anyone who wants to edit the templates
  // must work on a copy.
  static const Json defaults = Json{
      {"standard",
       {{"name", "Standard Shop Terms"},
        {"body",
         "Payment is due upon completion unless otherwise agreed in writing. Customer is "
         "responsible for reviewing the vehicle condition and completed work before leaving the "
         "shop. Results may vary based on vehicle age, glass condition, paint condition, prior "
         "repairs, and installation conditions. Warranty coverage is subject to the shop's "
         "written warranty policy."}}},
      {"window_tint",
       {{"name", "Window Tint Terms"},
        {"body",
         "New window film may appear hazy, streaked, or have small water pockets while it "
         "cures. Do not roll treated windows down or clean the inside glass until the shop's "
         "recommended cure period has passed. Final appearance can be affected by existing "
         "glass condition, contamination, defroster lines, seals, and prior film."}}},
      {"ppf",
       {{"name", "PPF Terms"},
        {"body",
         "Paint protection film is installed to protect the vehicle from normal road debris "
         "and wear. Temporary haze, moisture, small bubbles, or edge lift can occur during "
         "curing. Existing paint defects, repainted panels, chips, touch-up work, and weak or "
         "improperly bonded paint can affect installation and removal. Warranty coverage "
         "follows the shop's written warranty policy."}}},
      {"custom", {{"name", "Custom Terms"}, {"body", ""}}}};
  return defaults;
}

namespace {

std::string title_case(const std::string& key) {
  std::string out;
  bool start = true;
  for (char c : key) {
    // std::isalpha and its relatives need a non-negative value. A digit also ends the word start:
    // "2nd_coat" becomes "2nd Coat".
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '_' || c == '-' || is_blank_char(c)) {
      out += ' ';
      start = true;
    } else if (std::isalpha(u)) {
      out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
      start = false;
    } else {
      out += c;
      start = false;
    }
  }
  return trim(out);
}

}  // namespace

void load_terms_templates(const StateLock& lock) {
  const Json& templates = shop_settings(lock).value("invoice_terms_templates");
  // Replaces whatever was loaded before. A setting that is not an object, such as a list, counts
  // as none.
  invoices_state(lock).terms_templates =
      (templates.is_object() && !templates.empty()) ? templates : Json::object();
}

Json invoice_terms_templates(const StateLock& lock) {
  Json merged = INVOICE_TERMS_DEFAULTS();
  const Json& saved = invoices_state(lock).terms_templates;
  if (!saved.is_object()) return merged;
  for (auto it = saved.begin(); it != saved.end(); ++it) {
    // One malformed entry is passed over without losing the others.
    if (!it.value().is_object()) continue;
    std::string name = as_text(it.value().value("name", Json()));
    std::string body = as_text(it.value().value("body", Json()));
    if (merged.contains(it.key())) {
      // Name and body are treated differently: an empty saved name keeps the built-in one, while
      // the saved body replaces the built-in text even when empty, so a shop can blank it.
      if (!name.empty()) merged[it.key()]["name"] = name;
      merged[it.key()]["body"] = body;
    } else {
      // A key of the shop's own needs some title, so without a name it is made from the key:
      // "window_tint" would read "Window Tint".
      merged[it.key()] = Json{{"name", name.empty() ? title_case(it.key()) : name}, {"body", body}};
    }
  }
  return merged;
}

}  // namespace vm
