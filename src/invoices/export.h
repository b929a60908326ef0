// Spreadsheet exports for book-keeping: the invoice list (the hub's filters), the roll
// inventory with purchase costs, and the books workbook (both lists and a profit-and-loss
// summary). Built whole in memory; downloaded, or saved into the user's Desktop folder (the
// native window cannot save downloads). Functions that take the lock holder read the index,
// the records and the rolls (requires the state lock).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "invoices/hub.h"
#include "invoices/xlsx.h"

namespace vm {

inline constexpr const char* XLSX_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

struct ExportFilters {
  std::string q, status, date_from, date_to;
  bool unpaid = false, overdue = false;
  std::string overdue_days = "30";
  std::string year;  // four digits or ""

  InvoiceListQuery list_query() const;
};

// From a flat map of names to values (a query string as an object of its first values, or a
// JSON body): for each filter the first of its names with a value other than null or "".
ExportFilters _parse_export_filters(const Json& flat);

const std::vector<std::string>& INVOICE_EXPORT_HEADERS();
const std::vector<std::string>& INVENTORY_EXPORT_HEADERS();

// The notes without the lines about roll stock ("Roll remaining 42 ft", "inventory left"...).
std::string export_notes(std::string_view notes);

// The invoice sheet's rows (newest first) and the hub list they came from.
std::pair<std::vector<XlsxRow>, Json> collect_invoice_export_rows(const StateLock&,
                                                                  const ExportFilters& filters);
// One row per roll, in list order.
std::vector<XlsxRow> collect_inventory_export_rows(const StateLock&);

struct ExportBytes {
  std::string bytes;
  size_t rows = 0;
  Json figures = Json::object();  // the books summary figures (books only)
};
ExportBytes build_invoices_xlsx_bytes(const StateLock&, const ExportFilters& filters);
ExportBytes build_inventory_xlsx_bytes(const StateLock&);
// Figures: paid_sales, inventory_expenses, net, paid_count, unpaid_total, invoice_rows,
// inventory_rows.
ExportBytes build_books_xlsx_bytes(const StateLock&, const ExportFilters& filters);

// "Vellumark-Invoices-20250301.xlsx", "Vellumark-Inventory-...", "Vellumark-Books-2025.xlsx"
// (the year filter, else this year).
std::string export_file_name(const std::string& kind, const ExportFilters& filters);

// "invoices", "inventory" or "books" for the kind words the save accepts; "" for others.
std::string export_kind(const std::string& given);

// The folder a saved export goes to: the home folder's Desktop, else Downloads, else the home
// folder itself.
std::filesystem::path export_folder();

// A file name made safe (runs of other characters than A-Z a-z 0-9 . _ - as "-", no "-" at the
// ends, ".xlsx" at the end; "Vellumark-export.xlsx" for nothing left).
std::string clean_export_file_name(const std::string& name);

// Writes the bytes as a new file in `folder`: the name, else "-1", "-2", ... before the
// extension. The name is claimed with O_CREAT|O_EXCL, so two exports at once never share a
// file and no existing file is ever overwritten. Returns the path; throws on failure.
std::filesystem::path write_new_export_file(const std::filesystem::path& folder,
                                            const std::string& name, const std::string& bytes);

// The workbook of a save (POST /api/export/save) built under the lock; the file is written
// and shown without it (finish_export_save).
struct ExportSave {
  OpReply refusal;  // status 200 when the bytes are ready
  std::string kind_received;
  std::string file_name;
  ExportBytes built;
};
ExportSave prepare_export_save(const StateLock&, const std::string& kind,
                               const ExportFilters& filters);
// Writes the file into export_folder(), shows it in the file manager (the outcome ignored)
// and gives the reply.
Json finish_export_save(const ExportSave& save);

}  // namespace vm
