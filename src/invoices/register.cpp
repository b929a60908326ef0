#include "invoices/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "app_shell/state.h"
#include "core/log.h"
#include "core/text.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_routes.h"
#include "invoices/terms.h"

namespace vm {
namespace {

// Step 17: the index, rebuilt from the record files when missing or unreadable.
void load_estimate_index_step() {
  try {
    load_invoice_index(false);
    return;
  } catch (const std::exception& e) {
    logf("estimate index not loaded, rebuilding: {}", e.what());
  }
  try {
    rebuild_invoice_index();
  } catch (const std::exception& e) {
    logf("estimate index not rebuilt: {}", e.what());
    STATE()["invoice_index"] = Json::array();
  }
}

// Step 18: the newest record becomes current when nothing is yet.
void load_last_estimate_step() {
  Json& s = STATE();
  if (!s["last_estimate"].is_null()) return;
  const Json& rows = s["invoice_index"];
  if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return;
  Json rec = load_estimate_record(as_text(rows[0].value("id", Json())));
  if (rec.is_object()) s["last_estimate"] = rec;
}

}  // namespace

void register_invoices() {
  register_invoice_routes();
  register_startup_step(StartupPhase::after_stores, 17, "estimate index", load_estimate_index_step);
  register_startup_step(StartupPhase::after_stores, 18, "last estimate", load_last_estimate_step);
  // The front end offers the built-in terms together with the shop's own.
  register_state_fields({"invoice_terms_templates"}, [] {
    return Json{{"invoice_terms_templates", invoice_terms_templates()}};
  });
}

}  // namespace vm
