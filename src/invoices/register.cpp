/*
 * Connects the estimate and invoice records to the application by registering routes, start-up
 * steps and reply fields. It also fills two tables of callbacks through which pricing and projects
 * reach the records without depending on this code. At start-up the index is loaded first, and its
 * first row then supplies the current estimate. The callbacks take the state lock from their
 * caller wherever they touch shared state.
 */
#include "invoices/register.h"

#include "app_shell/router.h"
#include "app_shell/errors.h"
#include "app_shell/startup_steps.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "invoices/estimate_send.h"
#include "invoices/estimate_store.h"
#include "invoices/estimate_writer.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_routes.h"
#include "invoices/invoices_state.h"
#include "invoices/records.h"
#include "invoices/terms.h"
#include "crm/project_ops.h"
#include "pricing/estimate_records.h"

namespace vm {
namespace {

// Step 17: the index, rebuilt from the record files when missing or unreadable.
void load_estimate_index_step(const StateLock& lock) {
  try {
    load_invoice_index(lock, false);
    // Runs inside the same try as the load, so a failure while catching up also leads to the full
    // rebuild below.
    if (size_t n = catch_up_invoice_index(lock))
      logf("estimate index: {} row(s) brought up to date with their record files", n);
    return;
  } catch (const std::exception& e) {
    logf("estimate index not loaded, rebuilding: {}", e.what());
  }
  try {
    rebuild_invoice_index(lock);
  } catch (const std::exception& e) {
    logf("estimate index not rebuilt: {}", e.what());
    // Rows left by a failed load or rebuild are dropped. Start-up goes on with an empty index, and
    // step 18 then finds nothing to load.
    invoice_index_rows(lock).clear();
  }
}

// Step 18: the newest record becomes current when nothing is yet.
void load_last_estimate_step(const StateLock& lock) {
  if (!current_estimate(lock).is_null()) return;
  const InvoiceRows& rows = invoice_index_rows(lock);
  // A row without `raw` is still accepted, since the record is read from its file; only a `raw`
  // that is present and not an object stops the step.
  if (rows.empty() || (rows[0].raw && !rows[0].raw->is_object())) return;
  Json rec = load_estimate_record(lock, rows[0].id);
  // When the record does not load as an object, the current estimate simply stays null.
  if (rec.is_object()) set_current_estimate(lock, rec);
}

// What the price book's quotes need of the records: they sit below this room.
EstimateRecordOps record_ops_for_pricing() {
  EstimateRecordOps ops;
  ops.new_id = [](const StateLock& lock) { return reserve_estimate_id(lock, Clock::now()); };
  ops.persist = [](const StateLock& lock, Json rec) { return persist_estimate(lock, rec); };
  ops.store_plain = [](const StateLock& lock, const Json& rec) {
    std::string id = trim(as_text(rec.value("id", Json())));
    // The id becomes part of the file path below, so anything but a bare name is refused before a
    // file is touched.
    if (id.empty() || !is_bare_name(id)) throw UserError("Estimate record needs an id.");
    // The file is written first: if that throws, neither the current estimate nor the index shows
    // a record that was not stored. A failing index update is only logged, because the record is
    // already on disk and start-up brings index rows up to date with their files.
    atomic_write(estimate_json_path(id), dump_store(rec));
    set_current_estimate(lock, rec);
    try {
      upsert_invoice_index(lock, rec);
    } catch (const std::exception& e) {
      logf("estimate {}: index not updated: {}", id, e.what());
    }
  };
  ops.current = [](const StateLock& lock) { return current_estimate(lock); };
  ops.apply_totals = [](Json& rec) {
    // A missing or zero rate passes false, which keeps a typed tax amount as it is.
    apply_estimate_totals(rec, _parse_money(rec.value("tax_rate", Json()), 0.0) != 0.0);
  };
  ops.summary = [](const Json& rec) { return _invoice_summary(rec); };
  ops.standard_terms = [](const StateLock& lock) {
    // The merge starts from the built-in templates, so the "standard" key exists even when the
    // shop has saved none.
    return as_text(invoice_terms_templates(lock)["standard"].value("body", Json()));
  };
  ops.payment_link = [](const StateLock& lock) { return shop_job_payment_link(lock); };
  return ops;
}

// What projects and inspections need of the records: they sit below this room.
ProjectEstimateOps record_ops_for_projects() {
  ProjectEstimateOps ops;
  ops.load = [](const StateLock& lock, const std::string& id) {
    return load_estimate_record(lock, id);
  };
  ops.persist = [](const StateLock& lock, Json rec) { return persist_estimate(lock, rec); };
  ops.current = [](const StateLock& lock) { return current_estimate(lock); };
  ops.index_ids = [](const StateLock& lock) {
    // A pointer, because it may be moved to the freshly loaded rows. With no rows in memory the
    // index is loaded on demand, and if there are no records at all this is repeated at each call.
    const InvoiceRows* rows = &invoice_index_rows(lock);
    if (rows->empty()) rows = &load_invoice_index(lock);
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const InvoiceRow& r : *rows) ids.push_back(r.id);
    return ids;
  };
  ops.summary = [](const Json& rec) { return _invoice_summary(rec); };
  return ops;
}

}  // namespace

void register_invoices() {
  register_invoice_routes();
  register_document_routes();
  register_hub_routes();
  register_export_routes();
  register_estimate_send_routes();
  register_checkout_routes();
  set_estimate_record_ops(record_ops_for_pricing());
  set_project_estimate_ops(record_ops_for_projects());
  register_startup_step(StartupPhase::after_settings, 12, "terms templates", load_terms_templates);
  register_startup_step(StartupPhase::after_stores, 16, "cut deduction journal",
                        finish_deduction_journal);
  // Must keep a lower number than "last estimate", which reads the rows this step leaves behind.
  register_startup_step(StartupPhase::after_stores, 17, "estimate index", load_estimate_index_step);
  register_startup_step(StartupPhase::after_stores, 18, "last estimate", load_last_estimate_step);
  // Both names listed here are also the keys of the returned object, so they have to be changed
  // together. The terms are merged anew for each reply.
  register_state_fields(
      {{28, "last_estimate"}, {30, "invoice_terms_templates"}}, [](const StateLock& lock) {
        // The current record goes into every reply as its text, written again only after it
        // changed (guarded by the state lock, as views are).
        static ReplyFragmentCache last_estimate_text;
        // The front end offers the built-in terms together with the shop's own.
        return Json{{"last_estimate", last_estimate_text.fragment_of(current_estimate(lock))},
                    {"invoice_terms_templates", invoice_terms_templates(lock)}};
      });
}

}  // namespace vm
