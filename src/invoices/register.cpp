#include "invoices/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "core/log.h"
#include "core/text.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_routes.h"
#include "invoices/invoices_state.h"
#include "invoices/terms.h"

namespace vm {
namespace {

// Step 17: the index, rebuilt from the record files when missing or unreadable.
void load_estimate_index_step(const StateLock& lock) {
  try {
    load_invoice_index(lock, false);
    return;
  } catch (const std::exception& e) {
    logf("estimate index not loaded, rebuilding: {}", e.what());
  }
  try {
    rebuild_invoice_index(lock);
  } catch (const std::exception& e) {
    logf("estimate index not rebuilt: {}", e.what());
    invoice_index_rows(lock) = Json::array();
  }
}

// Step 18: the newest record becomes current when nothing is yet.
void load_last_estimate_step(const StateLock& lock) {
  if (!current_estimate(lock).is_null()) return;
  const Json& rows = invoice_index_rows(lock);
  if (rows.empty() || !rows[0].is_object()) return;
  Json rec = load_estimate_record(lock, as_text(rows[0].value("id", Json())));
  if (rec.is_object()) set_current_estimate(lock, rec);
}

}  // namespace

void register_invoices() {
  register_invoice_routes();
  register_document_routes();
  register_hub_routes();
  register_export_routes();
  register_startup_step(StartupPhase::after_settings, 12, "terms templates", load_terms_templates);
  register_startup_step(StartupPhase::after_stores, 17, "estimate index", load_estimate_index_step);
  register_startup_step(StartupPhase::after_stores, 18, "last estimate", load_last_estimate_step);
  register_state_fields({{28, "last_estimate"}, {30, "invoice_terms_templates"}},
                        [](const StateLock& lock) {
                          // The front end offers the built-in terms together with the shop's own.
                          return Json{{"last_estimate", current_estimate(lock)},
                                      {"invoice_terms_templates", invoice_terms_templates(lock)}};
                        });
}

}  // namespace vm
