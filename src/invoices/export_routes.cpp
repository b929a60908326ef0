// GET /api/export/invoices(.xlsx), /api/export/inventory(.xlsx), /api/export/books(.xlsx)
// (/api/export/profit(.xlsx)); POST /api/export/save (/api/export/download).
#include <exception>

#include "app_shell/router.h"
#include "core/log.h"
#include "core/text.h"
#include "invoices/export.h"
#include "invoices/invoices_routes.h"

namespace vm {
namespace {

// Flattens the query so that the download routes feed _parse_export_filters the same kind of JSON
// object as the save route's payload. When a key is repeated, the first value met is kept and
// later ones are skipped.
Json query_object(const Request& req) {
  Json flat = Json::object();
  for (const auto& [k, v] : req.query)
    if (!flat.contains(k)) flat[k] = v;
  return flat;
}

// Called from each route's catch block: the exception's text goes both to the log and into a 500
// reply, so the caller still gets JSON.
Reply failure(const char* what, const std::exception& e) {
  logf("{}: {}", what, e.what());
  return json_reply(500, Json{{"ok", false}, {"error", std::string(what) + ": " + e.what()}});
}

Reply invoices_download(const Request& req) {
  ExportFilters f = _parse_export_filters(query_object(req));
  try {
    StateLock lock = lock_state();
    ExportBytes b = build_invoices_xlsx_bytes(lock, f);
    // The workbook is complete in b by now, so the lock is let go before the reply is put
    // together.
    lock.unlock();
    return bytes_reply(std::move(b.bytes), XLSX_CONTENT_TYPE, export_file_name("invoices", f));
  } catch (const std::exception& e) {
    return failure("Invoice export failed", e);
  }
}

Reply inventory_download(const Request&) {
  try {
    StateLock lock = lock_state();
    ExportBytes b = build_inventory_xlsx_bytes(lock);
    lock.unlock();
    // This export takes no filters; the default ExportFilters only serves to form the file name.
    return bytes_reply(std::move(b.bytes), XLSX_CONTENT_TYPE,
                       export_file_name("inventory", ExportFilters{}));
  } catch (const std::exception& e) {
    return failure("Inventory export failed", e);
  }
}

Reply books_download(const Request& req) {
  ExportFilters f = _parse_export_filters(query_object(req));
  try {
    StateLock lock = lock_state();
    ExportBytes b = build_books_xlsx_bytes(lock, f);
    lock.unlock();
    return bytes_reply(std::move(b.bytes), XLSX_CONTENT_TYPE, export_file_name("books", f));
  } catch (const std::exception& e) {
    return failure("Books export failed", e);
  }
}

// Built under the lock; the file is written and shown in the file manager without it.
Reply save_route(const Request& req) {
  const Json& p = req.payload;
  // "type" is read only when the payload has no "kind"; a "kind" that is present wins even if its
  // text is empty.
  std::string kind =
      has_member(p, "kind") ? as_text(member(p, "kind")) : as_text(member(p, "type"));
  ExportFilters f = _parse_export_filters(p);
  try {
    StateLock lock = lock_state();
    ExportSave s = prepare_export_save(lock, kind, f);
    lock.unlock();
    // A refused request ends here with the refusal's own status and body, before
    // finish_export_save is reached.
    if (s.refusal.status != 200) return json_reply(s.refusal.status, s.refusal.body);
    return json_reply(200, finish_export_save(s));
  } catch (const std::exception& e) {
    return failure("Export save failed", e);
  }
}

}  // namespace

// Each path is registered with and without its extension on one handler. The profit paths serve
// the books workbook, and the download path runs save_route, so it answers with JSON and not with
// the workbook's bytes.
void register_export_routes() {
  for (const char* p : {"/api/export/invoices.xlsx", "/api/export/invoices"})
    router().get(p, invoices_download);
  for (const char* p : {"/api/export/inventory.xlsx", "/api/export/inventory"})
    router().get(p, inventory_download);
  for (const char* p : {"/api/export/books.xlsx", "/api/export/profit.xlsx", "/api/export/books",
                        "/api/export/profit"})
    router().get(p, books_download);
  router().post("/api/export/save", save_route);
  router().post("/api/export/download", save_route);
}

}  // namespace vm
