/*
 * Serves the release notes built into the program and remembers which version's notes were
 * dismissed. whats_new_payload() joins the two fixed lists with the stored setting and decides
 * whether the notes should show. mark_whats_new_seen() changes that setting through
 * update_settings() and answers with the same payload, so the front end can redraw from either
 * reply. The first needs the state lock held by its caller, the second needs it free.
 */
#include "updates/whats_new.h"

#include "app_shell/settings_store.h"
#include "app_shell/settings_update.h"
#include "core/log.h"
#include "core/text.h"

namespace vm {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Its fields point at string literals and own nothing. Neighbouring literals without a
// comma are joined into one body, so a line break inside a body needs its space written before the
// closing quote.
const std::vector<WhatsNewItem>& whats_new_items() {
  static const std::vector<WhatsNewItem> items = {
      {"estimate-to-invoice-057", "CUT / email turns estimate into invoice",
       "Drafts stay estimates until you cut them or e-mail them. A cut makes the estimate an Open "
       "invoice and an e-mail makes it a Sent invoice. The invoices hub shows an Estimate or "
       "Invoice chip on every row."},
      {"pricing-back-glass-sliders-056", "Back Glass Sliders priced separately",
       "Left and right back-glass sliders now use their own package instead of the full back "
       "glass. Syncing prices from patterns never overwrites the prices you set."},
      {"crm-one-popup-054", "New customer is one form",
       "Adding or editing a customer happens in one form with every field, the standing discount "
       "and the notes."},
      {"standing-discount-054", "Standing customer discount",
       "Give a customer a percent or flat discount once; it applies to every estimate and invoice "
       "for that customer."},
      {"invoice-vlt-054", "Tint % on invoice lines",
       "Invoice lines show the VLT of the active roll. A roll without a VLT leaves the percent "
       "out."},
      {"invoice-vellumark-039", "Shop-branded invoices",
       "Invoices open in their own window with a live preview. Your brand kit prints on the HTML "
       "page, the PDF and the e-mail; without a shop logo the Vellumark mark is used."},
      {"jobs-portal-button", "Jobs portal from Vellumark",
       "The Jobs button opens the company jobs portal in your browser."},
      {"sync-jobs-portal", "Sync jobs from company portal",
       "Booked jobs come from the company portal into local projects once the organization id and "
       "access token are set. The portal owns the schedule, the status and the customer fields."},
      {"pii-scrub-demo", "Clean installer + demo data",
       "Installers carry no real customer data. A new, empty data folder starts with labelled "
       "demo customers and draft invoices, and updates keep the shop's own data."},
      {"help-walkthrough", "Help → Walkthrough",
       "A one-minute guided tour of the shop floor, from the Help menu."},
      {"menu-fix", "Menus clickable again",
       "A fault that stopped the header actions from answering was fixed."},
      {"customer-progress", "Customer Progress portal + email",
       "Each project gets a portal link that shows its status, notes and inspection. Customers "
       "get an e-mail when the status changes, can send messages, and see a timeline of the "
       "work."},
      {"excel-exports", "Excel books & inventory export",
       "Export invoices, the books and the film inventory as spreadsheets."},
      {"invoice-discount", "Invoice discounts",
       "Take dollars or a percent off any invoice; the totals update as you type."},
      {"invoice-native-window", "Invoice window (separate)",
       "Invoices open in a window of their own with line items, payments and a preview. Your "
       "shop branding replaces the default look."},
      {"invoice-branding", "Invoice branding",
       "Set the shop logo, name, address, contact details, header color and footer once; every "
       "invoice carries them."},
      {"portal-email-ux", "Portal and walk-in invoices",
       "Portal buttons stay hidden until the portal is set up. Walk-in invoices need no e-mail "
       "address until you send them."},
      {"invoices-hub", "Invoices hub", "Search and filter every estimate and invoice in one place."},
      {"inspection-job", "Inspection on the job",
       "Inspection notes and photos stay with the job and its invoice."},
      {"shop-techs", "Shop techs", "Add your technicians and assign them to jobs."},
      {"pricing", "Pricing", "Keep the shop's price book: per-foot prices, packages and labor."},
      {"arch-jobs", "Residential / commercial L×W",
       "Cut and invoice building panes by length and width."},
      {"plotter-queue", "Plotter queue auto-clear",
       "A stuck cutter queue is cleared automatically, and Admin can clear it by hand."},
      {"pattern-sync", "Pattern updates",
       "Pattern updates merge whenever the published kits change, even when the catalog stamp "
       "looks current. Kits you imported yourself stay."},
      {"quiet-updates", "Quiet update checks",
       "Patterns and the application are checked when Vellumark starts. While it runs, patterns "
       "are checked about every 20 minutes; the application version on start or once a day."},
      {"empty-cutter", "Empty cutter on launch",
       "The first screen shows no vehicle until you choose one."},
      {"plotter-pill", "Plotter status",
       "The header pill shows whether the cutter is disconnected, connecting or ready."},
      {"mac-auto-quit", "Mac app updates quit for you",
       "On a Mac an update quits Vellumark, replaces it and starts it again."},
  };
  return items;
}

const std::vector<const char*>& whats_coming_items() {
  // These are bare strings, so a forgotten comma would silently join two entries into one and
  // shorten the list.
  static const std::vector<const char*> items = {
      "Customer Progress SMS notifications", "Customer portal photo review on the phone",
      "Multi-shop sync for techs and price books", "Bay-side tech checklist on iPad"};
  return items;
}

Json whats_new_payload(const StateLock& lock) {
  // Trimmed like the value mark_whats_new_seen() stores, so stray blanks in a hand-edited settings
  // file do not bring the notes back.
  const std::string seen = trim(shop_settings(lock).text("last_seen_whats_new_version"));
  Json items = Json::array();
  for (const auto& it : whats_new_items())
    items.push_back(Json{{"id", it.id}, {"title", it.title}, {"body", it.body}});
  Json coming = Json::array();
  for (const char* c : whats_coming_items()) coming.push_back(c);
  // The versions are compared for equality, not for order: nothing dismissed yet, an older version
  // and a newer one all give show = true. With "2.1" stored, for example, a running "2.1.0" still
  // shows its notes.
  return Json{{"ok", true},
              {"version", APP_VERSION},
              {"seen_version", seen},
              {"show", seen != APP_VERSION},
              {"items", std::move(items)},
              {"coming", std::move(coming)}};
}

// A version other than the running one is stored as given, and the payload then still says show =
// true, because whats_new_payload() compares against APP_VERSION.
Json mark_whats_new_seen(const std::string& version) {
  std::string v = trim(version);
  if (v.empty()) v = APP_VERSION;
  // Stays null until the second callback below has filled it, which is how the code after the try
  // block tells whether an answer exists.
  Json payload;
  try {
    // The first callback edits the settings record. The second builds the answer while
    // update_settings() still holds the state lock, so no second locking is needed. v and payload
    // are captured by reference and outlive the call.
    update_settings(
        [&](const StateLock&, Json& record) {
          record["last_seen_whats_new_version"] = v;
          return true;
        },
        [&](const StateLock& lock) { payload = whats_new_payload(lock); });
  } catch (const std::exception& e) {
    // A failed write does not fail the request: the shop still gets its notes, and the reason goes
    // to the log.
    log_line(std::string("whats-new: settings.json was not written: ") + e.what());
  }
  // Reached without an answer when update_settings() threw before its second callback ran. The
  // state lock is taken afresh here, and the payload reports whatever version the settings hold at
  // that moment.
  if (payload.is_null()) payload = with_state([](const StateLock& lock) { return whats_new_payload(lock); });
  return payload;
}

}  // namespace vm
