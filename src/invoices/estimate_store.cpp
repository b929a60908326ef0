/*
 * Keeps estimate and invoice records as files, with the current estimate held in shared state.
 * Writes go through persist_estimate, which stores the JSON, tells the observers, writes the HTML,
 * then updates the current estimate and the index row. Promotion and status changes alter a record
 * and hand it there; deletion clears the same places. A load, change and persist sequence belongs
 * under one hold of the lock, or another thread's change in between could be lost.
 */
#include "invoices/estimate_store.h"

#include <set>
#include <vector>
#include <system_error>

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "crm/inspections.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_state.h"
#include "invoices/records.h"

namespace vm {
namespace {

StateSlot<InvoicesState> g_invoices;

constexpr size_t MAX_RECORD_BYTES = 16u << 20;

std::string id_of(const Json& rec) {
  return rec.is_object() ? trim(as_text(rec.value("id", Json()))) : std::string();
}

}  // namespace

fs::path EST_DIR() { return data_file("estimates"); }
// The id is joined to the path as it is, so a caller checks it with is_bare_name first, as
// persist, load and delete do.
fs::path estimate_json_path(const std::string& id) { return EST_DIR() / (id + ".json"); }
fs::path estimate_html_path(const std::string& id) { return EST_DIR() / (id + ".html"); }

InvoicesState& invoices_state(const StateLock& lock) { return g_invoices.get(lock); }

std::string reserve_estimate_id(const StateLock& lock, Clock::time_point t) {
  auto& reserved = invoices_state(lock).reserved_ids;
  // Both tests are needed: a reserved id may have no file yet, and reservations from an earlier
  // run are gone from memory while their files remain.
  std::string id = estimate_id(t, [&](const std::string& candidate) {
    if (reserved.count(candidate)) return true;
    std::error_code ec;
    return fs::exists(estimate_json_path(candidate), ec);
  });
  reserved.insert(id);
  return id;
}

namespace {
std::vector<EstimateWriteObserver>& write_observers() {
  // Created on first use, so other source files can register during static initialisation in
  // whatever order they are initialised.
  static std::vector<EstimateWriteObserver> fns;  // filled at static initialisation, then read
  return fns;
}
}  // namespace

void observe_estimate_writes(EstimateWriteObserver fn) { write_observers().push_back(fn); }

void estimate_file_changed(const StateLock& lock, const std::string& id) {
  for (EstimateWriteObserver fn : write_observers()) fn(lock, id);
}

void set_current_estimate(const StateLock& lock, const Json& rec) {
  invoices_state(lock).last_estimate = rec;
}

const Json& current_estimate(const StateLock& lock) { return invoices_state(lock).last_estimate; }

Json persist_estimate(const StateLock& lock, Json rec) {
  std::string id = id_of(rec);
  // The id becomes a file name: anything that is not a bare name is refused like a missing id.
  if (id.empty() || !is_bare_name(id)) throw UserError("Estimate record needs an id.");
  rec["status"] = _normalize_invoice_status(rec.value("status", Json()));
  for (const char* key : {"tech", "project_id", "inspection_id"})
    if (!rec.contains(key)) rec[key] = "";
  // Photo data never lands in a record file: only the inspection summary does.
  _strip_inspection_bytes(rec);
  // A time already present is kept; promotion and status changes set a fresh one before they call.
  if (as_text(rec.value("updated", Json())).empty()) rec["updated"] = now_iso();
  try {
    save_store(estimate_json_path(id), rec, false, MAX_RECORD_BYTES);
  } catch (const StoreTooLarge&) {
    throw UserError("This estimate is too large to save (over 16 MiB).");
  }
  estimate_file_changed(lock, id);
  // If this throws, the JSON is already stored and the observers told, but the current estimate
  // and index are untouched; promotion does those two steps itself in its catch.
  atomic_write(estimate_html_path(id), estimate_html(lock, rec));
  set_current_estimate(lock, rec);
  upsert_invoice_index(lock, rec);
  return rec;
}

Json load_estimate_record(const StateLock&, const std::string& raw_id) {
  std::string id = trim(raw_id);
  if (id.empty() || !is_bare_name(id)) return nullptr;
  auto bytes = read_file(estimate_json_path(id));
  if (!bytes) return nullptr;
  auto parsed = parse_json(*bytes);
  // A JSON object without an id is no record: index.json ("index") and the card-payment
  // caches ("X.checkout") sit in the same folder and must never be edited as one.
  if (!parsed || !parsed->is_object() || id_of(*parsed).empty()) return nullptr;
  Json rec = std::move(*parsed);
  // These defaults are applied in memory only; the file is not rewritten. A kind of "Invoice"
  // becomes "invoice", other text "estimate", and a blank one is inferred.
  rec["status"] = _normalize_invoice_status(rec.value("status", Json()));
  std::string kind = trim(as_text(rec.value("doc_kind", Json())));
  if (kind.empty())
    rec["doc_kind"] = _infer_doc_kind(rec);
  else
    rec["doc_kind"] = iequals(kind, "invoice") ? "invoice" : "estimate";
  if (!rec.contains("tech")) rec["tech"] = "";
  return rec;
}

Json promote_estimate_to_invoice(const StateLock& lock, Json rec, const std::string& raw_via) {
  if (id_of(rec).empty()) return rec;
  std::string via = lower(trim(raw_via));
  if (via != "cut" && via != "email" && via != "sms" && via != "manual") via = "manual";
  // Read before doc_kind is overwritten; otherwise a first promotion would look like a repeat and
  // never be stamped.
  bool already = lower(trim(as_text(rec.value("doc_kind", Json())))) == "invoice";
  rec["doc_kind"] = "invoice";
  if (!already) {
    rec["promoted_at"] = now_iso();
    rec["promoted_via"] = via;
  }
  std::string raw = lower(trim(as_text(rec.value("status", Json()))));
  std::string st = is_invoice_status(raw) ? raw : _normalize_invoice_status(raw);
  // A cut or manual promotion only turns draft-like statuses into open, so a paid record stays
  // paid. Messages go further: anything but paid, partial or void becomes sent, even an open
  // record.
  if (via == "cut" || via == "manual") {
    if (st == "draft" || st == "open" || raw.empty() || raw == "draft" || raw == "estimate" ||
        raw == "open")
      rec["status"] = "open";
  } else if (st != "paid" && st != "partial" && st != "void") {
    rec["status"] = "sent";
  }
  // The wording must match the labor line that estimate_writer.cpp puts in new records; a line
  // with other text is left alone.
  if (Json* lines = record_lines(rec))
    for (auto& line : *lines)
      if (line.is_object() && trim(as_text(line.value("desc", Json()))) == "Install labor (estimate)")
        line["desc"] = "Install labor";
  rec["updated"] = now_iso();
  try {
    rec = persist_estimate(lock, rec);
  } catch (const std::exception& e) {
    logf("estimate {}: promotion not stored: {}", id_of(rec), e.what());
    set_current_estimate(lock, rec);
    try {
      upsert_invoice_index(lock, rec);
    } catch (const std::exception&) {
    }
  }
  set_current_estimate(lock, rec);
  return rec;
}

Json promote_on_customer_message(const StateLock& lock, Json rec, const std::string& channel) {
  // Exact names are tried first, then a partial match: "webmail" gives email, "chat" gives sms,
  // and a blank channel gives manual.
  std::string c = lower(trim(channel));
  std::string via;
  if (c == "email" || c == "mail" || c == "e-mail")
    via = "email";
  else if (c == "sms" || c == "text" || c == "txt" || c == "message")
    via = "sms";
  else if (c.find("mail") != std::string::npos)
    via = "email";
  else if (!c.empty())
    via = "sms";
  else
    via = "manual";
  return promote_estimate_to_invoice(lock, std::move(rec), via);
}

OpReply set_invoice_status(const StateLock& lock, const std::string& id, const Json& status) {
  Json rec = load_estimate_record(lock, id);
  if (rec.is_null()) return {404, Json{{"ok", false}, {"error", "Invoice not found."}}};
  std::string st = _normalize_invoice_status(status);
  rec["status"] = st;
  std::string now = now_iso();
  rec["updated"] = now;
  // Stamped once: marking a paid record paid again keeps the first time, and voiding works the
  // same way.
  if (st == "paid" && as_text(rec.value("paid_at", Json())).empty()) rec["paid_at"] = now;
  if (st == "void" && as_text(rec.value("voided_at", Json())).empty()) rec["voided_at"] = now;
  rec = persist_estimate(lock, rec);
  return {200, Json{{"ok", true}, {"estimate", rec}, {"invoice", _invoice_summary(rec)}}};
}

OpReply delete_invoice(const StateLock& lock, const std::string& raw_id) {
  std::string id = trim(raw_id);
  if (id.empty()) return {400, Json{{"ok", false}, {"error", "Invoice id required."}}};
  Json rec = load_estimate_record(lock, id);
  if (is_bare_name(id)) {
    for (const fs::path& p : {estimate_json_path(id), estimate_html_path(id)}) {
      std::error_code ec;
      if (!fs::exists(p, ec)) continue;
      // A false result without an error means the file had already gone, which counts as deleted.
      // A real error returns before the index row and current estimate are touched.
      if (!fs::remove(p, ec) && ec) {
        return {400, Json{{"ok", false},
                          {"error", "Could not delete " + p.filename().string() + ": " +
                                        ec.message()}}};
      }
    }
  }
  estimate_file_changed(lock, id);
  remove_from_invoice_index(lock, id);
  Json& current = invoices_state(lock).last_estimate;
  // Without this, the next save of the current estimate would write the deleted record's files
  // again.
  if (current.is_object() && id_of(current) == id) current = nullptr;
  if (rec.is_null())
    return {200, Json{{"ok", true}, {"deleted", id}, {"missing_record", true}}};
  return {200, Json{{"ok", true}, {"deleted", id}, {"invoice", _invoice_summary(rec)}}};
}

}  // namespace vm
