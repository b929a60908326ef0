/*
 * Turns the invoice list and the film rolls into xlsx workbooks held in memory, and writes a
 * finished one to disk under a fresh name. Filters parsed from a flat JSON map become a hub list
 * query; each listed row is widened to its full record and then flattened into cells in header
 * order. A save has two steps: prepare_export_save reads the shared state under the lock and
 * returns either bytes or a refusal, then finish_export_save, which takes no lock, picks the
 * folder, writes the file and builds the reply. The second step expects a save whose refusal
 * status is 200.
 */
#include "invoices/export.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "film/rolls.h"
#include "invoices/desktop_open.h"
#include "invoices/estimate_store.h"
#include "invoices/records.h"

namespace vm {
namespace fs = std::filesystem;
namespace {

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// Money as the sheets write it: rounded to cents; nothing for a missing, "" or unreadable
// value.
std::optional<double> money_of(const Json& obj, const char* key) {
  // Booleans and blank text are turned away before read_number sees them, so they count as
  // missing. A stored 0 is kept as 0.0, which lets callers tell "zero" from "not given" when they
  // choose a fallback.
  const Json& v = member(obj, key);
  if (v.is_null() || v.is_boolean()) return std::nullopt;
  if (v.is_string() && trim(v.get_ref<const std::string&>()).empty()) return std::nullopt;
  auto n = read_number(v);
  if (!n) return std::nullopt;
  return round_money(*n);
}

// An absent amount becomes an empty cell, because a 0 in its place would read as a real figure.
XlsxCell cell(std::optional<double> v) {
  if (!v) return std::monostate{};
  return *v;
}

XlsxCell text_cell(const std::string& s) {
  if (s.empty()) return std::monostate{};
  return s;
}

// Takes JSON booleans as they are and text after trimming and lowering: " Yes " is true, while
// "on" and "2" are false.
bool flag_value(const Json& v) {
  std::string t = lower(trim(as_text(v)));
  if (v.is_boolean()) return v.get<bool>();
  return t == "1" || t == "true" || t == "yes";
}

bool four_digits(const std::string& s) {
  if (s.size() != 4) return false;
  // The cast matters: char may be signed, and isdigit is undefined for negative values other than
  // EOF.
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string today_compact() {
  std::string stamp = id_stamp(Clock::now());  // "20250301-090509"
  // The date is the first eight characters; this_year() takes the first four of those, so both
  // depend on this layout of id_stamp.
  return stamp.substr(0, 8);
}

std::string this_year() { return today_compact().substr(0, 4); }

// The record as the invoice sheet reads it: the full record, else its index row standing in.
Json export_record(const StateLock& lock, const Json& row) {
  // When no record object comes back, the index row is put into the record's shape, so
  // invoice_cells needs no second path.
  Json rec = load_estimate_record(lock, trim(text_of(row, "id")));
  if (rec.is_object()) return rec;
  std::string st = _normalize_invoice_status(member(row, "status"));
  // The row has a single amount, so subtotal repeats it and the payment is all or nothing. With a
  // total of 250, "paid" gives amount_paid 250 and balance 0; any other status gives 0 paid, and
  // invoice_cells then works out a balance of 250.
  double total = _num(member(row, "total"), 0.0);
  return Json{{"id", text_of(row, "id")},
              {"status", st},
              {"created", text_of(row, "created")},
              {"customer", text_of(row, "customer")},
              {"contact",
               {{"email", text_of(row, "email")},
                {"phone", text_of(row, "phone")},
                {"vin", text_of(row, "vin")}}},
              {"vehicle", text_of(row, "vehicle")},
              {"vehicle_info",
               {{"year", text_of(row, "year")},
                {"make", text_of(row, "make")},
                {"model", text_of(row, "model")}}},
              {"tech", text_of(row, "tech")},
              {"subtotal", total},
              {"discount", 0},
              {"tax_amount", 0},
              {"total", total},
              {"amount_paid", st == "paid" ? total : 0.0},
              {"notes", ""}};
}

// The 16 cells returned here must stay in the order of INVOICE_EXPORT_HEADERS. Nothing but
// position ties a value to its column, so a new column has to be added in both places.
XlsxRow invoice_cells(const Json& rec) {
  const Json& contact = member(rec, "contact");
  const Json& info_raw = member(rec, "vehicle_info");
  std::string customer = text_of(rec, "customer");
  if (customer.empty()) customer = customer_name(contact.is_object() ? contact : Json::object());
  std::string vehicle = trim(text_of(rec, "vehicle"));
  if (vehicle.empty()) {
    Json info = info_raw.is_object() ? info_raw : _vehicle_parts(text_of(rec, "vehicle"));
    // Blank parts are skipped along with their space: year "2021", no make and model "X5" give
    // "2021 X5".
    for (const char* k : {"year", "make", "model"}) {
      std::string v = trim(text_of(info, k));
      if (v.empty()) continue;
      if (!vehicle.empty()) vehicle += ' ';
      vehicle += v;
    }
  }
  // The contact's VIN wins; the one in vehicle_info is used only when that is empty.
  std::string vin = text_of(contact, "vin");
  if (vin.empty()) vin = text_of(info_raw, "vin");
  std::string st = _normalize_invoice_status(member(rec, "status"));
  double total = money_of(rec, "total").value_or(0.0);
  std::optional<double> subtotal = money_of(rec, "subtotal");
  if (!subtotal) subtotal = total;
  double discount = money_of(rec, "discount").value_or(0.0);
  double tax = money_of(rec, "tax_amount").value_or(0.0);
  // A stored amount_paid wins over the status, even when it is 0. Only a missing one is inferred
  // from "paid".
  std::optional<double> paid = money_of(rec, "amount_paid");
  if (!paid) paid = st == "paid" ? total : 0.0;
  std::optional<double> balance = money_of(rec, "balance_due");
  // A stored balance_due is used as it is. Otherwise a total of 500 with 100 paid and a deposit of
  // 150 gives 250, and an overpaid invoice stops at 0 instead of going negative.
  if (!balance) {
    double deposit = money_of(rec, "deposit").value_or(0.0);
    balance = round_money(std::max(0.0, total - *paid - deposit));
  }
  // Ten characters keep just the date of an ISO timestamp: "2025-03-01T09:05:09" becomes
  // "2025-03-01".
  return XlsxRow{text_cell(utf8_prefix(text_of(rec, "created"), 10)),
                 text_cell(text_of(rec, "id")),
                 text_cell(customer),
                 text_cell(text_of(contact, "phone")),
                 text_cell(text_of(contact, "email")),
                 text_cell(vehicle),
                 text_cell(vin),
                 text_cell(st),
                 cell(subtotal),
                 discount,
                 tax,
                 total,
                 cell(paid),
                 cell(balance),
                 text_cell(text_of(rec, "tech")),
                 text_cell(export_notes(text_of(rec, "notes")))};
}

XlsxSheet summary_sheet(const std::vector<XlsxRow>& rows) {
  XlsxSheet s{"Summary", {"Metric", "Value"}, rows};
  return s;
}

fs::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // Without a usable HOME, the password database is asked for this user's folder. The result is
  // copied into a path at once, since getpwuid may reuse its storage on the next call.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::current_path();
}

}  // namespace

InvoiceListQuery ExportFilters::list_query() const {
  InvoiceListQuery l;
  l.q = q;
  l.status = status;
  l.date_from = date_from;
  l.date_to = date_to;
  l.unpaid = unpaid;
  l.overdue = overdue;
  // The parser skips an empty overdue_days but lets one made of spaces through; the trim here
  // turns that into "30" as well. The year is not passed on: it reaches the query only as the
  // dates the parser derives from it.
  l.overdue_days = trim(overdue_days).empty() ? "30" : overdue_days;
  return l;
}

ExportFilters _parse_export_filters(const Json& flat) {
  // Tries the names in order and moves on past null or "", so an empty "from" falls through to
  // "date_from". An array stands for its first element, and an empty array for null. false and 0
  // count as given values.
  auto pick = [&](std::initializer_list<const char*> names) -> Json {
    for (const char* n : names) {
      Json v = member(flat, n);
      if (v.is_array()) v = v.empty() ? Json() : v[0];
      if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
      return v;
    }
    return Json();
  };
  ExportFilters f;
  f.q = as_text(pick({"q"}));
  f.status = as_text(pick({"status"}));
  f.date_from = as_text(pick({"from", "date_from"}));
  f.date_to = as_text(pick({"to", "date_to"}));
  f.unpaid = flag_value(pick({"unpaid"}));
  f.overdue = flag_value(pick({"overdue"}));
  Json od = pick({"overdue_days"});
  f.overdue_days = od.is_null() ? "30" : as_text(od);
  std::string year = trim(as_text(pick({"year"})));
  // The year fills the date range only when both dates are empty, so an explicit date is never
  // widened. It is kept in f.year either way, for the books label and file name. Anything but four
  // digits is ignored.
  if (four_digits(year)) {
    f.year = year;
    if (f.date_from.empty() && f.date_to.empty()) {
      f.date_from = year + "-01-01";
      f.date_to = year + "-12-31";
    }
  }
  return f;
}

const std::vector<std::string>& INVOICE_EXPORT_HEADERS() {
  static const std::vector<std::string> h = {
      "Date",     "Invoice #", "Customer", "Phone", "Email",       "Vehicle", "VIN",  "Status",
      "Subtotal", "Discount",  "Tax",      "Total", "Amount Paid", "Balance", "Tech", "Notes"};
  return h;
}

// The 13 names follow the order of the cells in collect_inventory_export_rows, and the two must
// change together.
const std::vector<std::string>& INVENTORY_EXPORT_HEADERS() {
  static const std::vector<std::string> h = {"Roll ID",
                                             "Brand",
                                             "Line",
                                             "Technology",
                                             "Width",
                                             "Length ft",
                                             "Remaining ft",
                                             "Purchase cost (expense)",
                                             "Cost/ft",
                                             "Sell $/ft",
                                             "Active",
                                             "Notes",
                                             "Est. remaining asset $"};
  return h;
}

std::string export_notes(std::string_view notes) {
  // Static, so the patterns are compiled once and not again for each invoice's notes.
  static const std::regex remaining_digit("remaining\\s*\\d", std::regex::icase);
  static const std::regex ft_word("\\bft\\b", std::regex::icase);
  static const std::regex roll_remaining("roll\\s+remaining", std::regex::icase);
  static const std::regex inventory_left("inventory\\s+left", std::regex::icase);
  std::string out;
  std::string text(notes);
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Notes with CRLF line ends come out with plain line feeds.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first test needs both patterns on the same line: "Remaining 42 ft" is dropped, but
    // "Remaining 2 panels on Friday" stays because it has no separate word "ft". The other two
    // phrases are enough by themselves.
    bool stock = (std::regex_search(line, remaining_digit) && std::regex_search(line, ft_word)) ||
                 std::regex_search(line, roll_remaining) || std::regex_search(line, inventory_left);
    if (!stock) {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return trim(out);
}

std::pair<std::vector<XlsxRow>, Json> collect_invoice_export_rows(const StateLock& lock,
                                                                  const ExportFilters& filters) {
  // The list is handed back beside the rows so that the books summary totals the same invoices its
  // sheet shows, without a second query.
  Json listed = list_invoices(lock, filters.list_query());
  std::vector<XlsxRow> rows;
  rows.reserve(listed["invoices"].size());
  for (const Json& row : listed["invoices"])
    rows.push_back(invoice_cells(export_record(lock, row)));
  return {std::move(rows), std::move(listed)};
}

std::vector<XlsxRow> collect_inventory_export_rows(const StateLock& lock) {
  std::vector<XlsxRow> rows;
  const Json& rolls = rolls_state(lock).rolls;
  if (!rolls.is_array()) return rows;
  for (const Json& r : rolls) {
    if (!r.is_object()) continue;
    std::string technology = text_of(r, "technology");
    if (technology.empty()) technology = text_of(r, "kind");
    double length = _num(member(r, "length_ft"), 0.0);
    double remaining = _num(member(r, "remaining_ft"), 0.0);
    std::optional<double> cost = money_of(r, "purchase_cost");
    std::optional<double> per_ft, asset;
    // The length check prevents a division by zero; without a cost or a length both cells stay
    // blank. A 100 ft roll bought for 600 with 40 ft left gives 6.0 per foot and an asset of 240.
    // The asset is worked out from the cost itself, not from the rounded per-foot figure, so that
    // rounding does not carry over.
    if (cost && length > 0) {
      per_ft = round_half_even(*cost / length, 4);
      asset = round_money(remaining * *cost / length);
    }
    std::optional<double> sell = money_of(r, "price_per_ft");
    // A selling price of 0 is shown as a blank cell, the same as no price.
    if (sell && *sell == 0.0) sell.reset();
    rows.push_back(XlsxRow{
        text_cell(text_of(r, "id")), text_cell(text_of(r, "brand")), text_cell(text_of(r, "line")),
        text_cell(technology), _num(member(r, "width_in"), 0.0), length, remaining, cell(cost),
        cell(per_ft), cell(sell), std::string(truthy(member(r, "active")) ? "yes" : "no"),
        text_cell(text_of(r, "notes")), cell(asset)});
  }
  return rows;
}

ExportBytes build_invoices_xlsx_bytes(const StateLock& lock, const ExportFilters& filters) {
  auto [rows, listed] = collect_invoice_export_rows(lock, filters);
  ExportBytes out;
  // Counted before the rows are moved into the sheet, after which the vector's size can't be
  // relied on.
  out.rows = rows.size();
  out.bytes = write_xlsx({XlsxSheet{"Invoices", INVOICE_EXPORT_HEADERS(), std::move(rows)}});
  return out;
}

ExportBytes build_inventory_xlsx_bytes(const StateLock& lock) {
  std::vector<XlsxRow> rows = collect_inventory_export_rows(lock);
  ExportBytes out;
  out.rows = rows.size();
  out.bytes = write_xlsx({XlsxSheet{"Inventory", INVENTORY_EXPORT_HEADERS(), std::move(rows)}});
  return out;
}

ExportBytes build_books_xlsx_bytes(const StateLock& lock, const ExportFilters& filters) {
  auto [invoice_rows, listed] = collect_invoice_export_rows(lock, filters);
  std::vector<XlsxRow> inventory_rows = collect_inventory_export_rows(lock);

  double paid_sales = 0, unpaid_total = 0;
  long long paid_count = 0, void_count = 0;
  std::map<std::string, double> monthly;
  // Records are loaded again here because the summary needs amounts and statuses, which the rows
  // hold only as finished cells. A void invoice is counted but adds to no sum.
  for (const Json& row : listed["invoices"]) {
    Json rec = export_record(lock, row);
    std::string st = _normalize_invoice_status(member(rec, "status"));
    double total = money_of(rec, "total").value_or(0.0);
    if (st == "void") {
      ++void_count;
    } else if (st == "paid") {
      // A paid invoice with no stored payment counts at its full total, the same rule
      // invoice_cells follows.
      double paid = money_of(rec, "amount_paid").value_or(total);
      paid_sales += paid;
      // Seven characters give a key such as "2025-03". The map sorts its keys as text, which puts
      // such months in date order in the summary.
      std::string month = utf8_prefix(text_of(rec, "created"), 7);
      monthly[month] = round_money(monthly[month] + paid);
      ++paid_count;
    } else {
      // Statuses other than void and paid all land here, with the whole total and no part payments
      // taken off.
      unpaid_total += total;
    }
  }
  double expenses = 0;
  const Json& rolls = rolls_state(lock).rolls;
  // The filters narrow the invoices only; purchase costs are summed over the entire roll list.
  if (rolls.is_array())
    for (const Json& r : rolls)
      if (auto c = money_of(r, "purchase_cost")) expenses += *c;
  // The sums are rounded before net is taken, so net agrees with the figures printed beside it.
  paid_sales = round_money(paid_sales);
  expenses = round_money(expenses);
  unpaid_total = round_money(unpaid_total);
  double net = round_money(paid_sales - expenses);

  std::string year_label = filters.year;
  // With no year and no start date the label shows the range, an open side as "…": an end of
  // 2025-06-30 alone gives "… → 2025-06-30".
  if (year_label.empty() && filters.date_from.size() >= 4)
    year_label = filters.date_from.substr(0, 4);
  std::string filter_label =
      !year_label.empty()
          ? year_label
          : (filters.date_from.empty() ? std::string("…") : filters.date_from) + " → " +
                (filters.date_to.empty() ? std::string("…") : filters.date_to);
  std::vector<XlsxRow> summary = {
      {std::string("Report generated"), now_iso()},
      {std::string("Year / filter"), filter_label},
      {std::string("Paid invoice count"), static_cast<double>(paid_count)},
      {std::string("Paid sales total"), paid_sales},
      {std::string("Unpaid invoice total (excl. void)"), unpaid_total},
      {std::string("Void invoices (excluded from sales)"), static_cast<double>(void_count)},
      {std::string("Inventory purchase expenses (sum of purchase_cost)"), expenses},
      {std::string("Net (paid sales − inventory expenses)"), net},
      {std::monostate{}, std::monostate{}},
      {std::string("Monthly paid sales"), std::monostate{}}};
  for (const auto& [month, sum] : monthly) summary.push_back({text_cell(month), sum});

  ExportBytes out;
  // This count and the row counts in the figures have to be read before the write_xlsx call below
  // moves both row vectors away.
  out.rows = invoice_rows.size();
  out.figures = Json{{"paid_sales", paid_sales},
                     {"inventory_expenses", expenses},
                     {"net", net},
                     {"paid_count", paid_count},
                     {"unpaid_total", unpaid_total},
                     {"invoice_rows", invoice_rows.size()},
                     {"inventory_rows", inventory_rows.size()}};
  out.bytes =
      write_xlsx({XlsxSheet{"Invoices", INVOICE_EXPORT_HEADERS(), std::move(invoice_rows)},
                  XlsxSheet{"Inventory", INVENTORY_EXPORT_HEADERS(), std::move(inventory_rows)},
                  summary_sheet(summary)});
  return out;
}

std::string export_kind(const std::string& given) {
  std::string k = lower(trim(given));
  if (k == "invoices" || k == "invoice" || k == "inv") return "invoices";
  if (k == "inventory" || k == "inv-stock" || k == "rolls") return "inventory";
  if (k == "books" || k == "profit" || k == "taxes" || k == "pnl") return "books";
  // An empty result is what prepare_export_save turns into its 400 refusal.
  return "";
}

// Expects a word already normalised by export_kind; anything other than "inventory" or "books" is
// named as an invoices export.
std::string export_file_name(const std::string& kind, const ExportFilters& filters) {
  if (kind == "inventory") return "Vellumark-Inventory-" + today_compact() + ".xlsx";
  if (kind == "books")
    return "Vellumark-Books-" + (filters.year.empty() ? this_year() : filters.year) + ".xlsx";
  return "Vellumark-Invoices-" + today_compact() + ".xlsx";
}

fs::path export_folder() {
  fs::path home = home_folder();
  // With an error_code, is_directory reports a folder it can't examine as false instead of
  // throwing, and the search goes on.
  std::error_code ec;
  for (const char* sub : {"Desktop", "Downloads"})
    if (fs::is_directory(home / sub, ec)) return home / sub;
  return home;
}

std::string clean_export_file_name(const std::string& name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    // isalnum depends on the locale and may accept bytes above 0x7F, so the second test holds the
    // name to ASCII. in_run folds neighbouring rejects into one dash: "Film é 2025" becomes
    // "Film-2025" before the extension is added.
    if (ok && static_cast<unsigned char>(c) < 0x80) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  size_t a = out.find_first_not_of('-');
  if (a == std::string::npos) return "Vellumark-export.xlsx";
  size_t b = out.find_last_not_of('-');
  out = out.substr(a, b - a + 1);
  // The length is tested first because size() - 5 would wrap on a shorter name and make substr
  // throw. The comparison ignores case, so "A.XLSX" keeps its own ending.
  if (out.size() < 5 || !iequals(out.substr(out.size() - 5), ".xlsx")) out += ".xlsx";
  return out;
}

fs::path write_new_export_file(const fs::path& folder, const std::string& name,
                               const std::string& bytes) {
  // The name must end in a five-character extension, as clean_export_file_name guarantees; one
  // shorter than that makes the next substr throw. If "a.xlsx" is taken, the loop tries
  // "a-1.xlsx", then "a-2.xlsx".
  std::string stem = name.substr(0, name.size() - 5);
  std::string ext = name.substr(name.size() - 5);
  for (int n = 0; n < 100000; ++n) {
    fs::path p = folder / (n == 0 ? name : stem + "-" + std::to_string(n) + ext);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name is worth another number. Other errors, such as a folder without write
      // permission, would not be cured by renaming, so they are thrown.
      if (errno == EEXIST) continue;
      throw std::runtime_error(p.filename().string() + ": " + std::strerror(errno));
    }
    size_t done = 0;
    while (done < bytes.size()) {
      // write may accept fewer bytes than asked, so done tracks the position and the loop sends
      // the rest. A call interrupted by a signal is simply repeated.
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // errno is saved first because close and unlink may overwrite it. The partial file is then
        // removed, so a failed export doesn't leave a truncated workbook under the claimed name.
        int e = errno;
        ::close(fd);
        ::unlink(p.c_str());
        throw std::runtime_error(p.filename().string() + ": " + std::strerror(e));
      }
      done += static_cast<size_t>(w);
    }
    // Some write errors show up only when data is flushed, so fsync and close are checked before
    // the path is returned as a success.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      int e = errno;
      ::unlink(p.c_str());
      throw std::runtime_error(p.filename().string() + ": " + std::strerror(e));
    }
    return p;
  }
  throw std::runtime_error("no free file name for " + name);
}

ExportSave prepare_export_save(const StateLock& lock, const std::string& raw_kind,
                               const ExportFilters& filters) {
  ExportSave s;
  // Keeps the caller's own word, lower-cased, for the reply: a request for "INV" builds the
  // invoices workbook and reports the kind as "inv".
  s.kind_received = lower(raw_kind);
  std::string kind = export_kind(raw_kind);
  if (kind.empty()) {
    s.refusal = {400, Json{{"ok", false},
                           {"error", "Unknown export kind. Use invoices, inventory, or books."}}};
    return s;
  }
  s.file_name = clean_export_file_name(export_file_name(kind, filters));
  if (kind == "invoices") {
    s.built = build_invoices_xlsx_bytes(lock, filters);
    // The single-sheet builders leave figures empty, so the row count is put there for the reply;
    // a books save keeps the summary figures from its builder.
    s.built.figures = Json{{"rows", s.built.rows}};
  } else if (kind == "inventory") {
    s.built = build_inventory_xlsx_bytes(lock);
    s.built.figures = Json{{"rows", s.built.rows}};
  } else {
    s.built = build_books_xlsx_bytes(lock, filters);
  }
  s.refusal = {200, Json::object()};
  return s;
}

Json finish_export_save(const ExportSave& s) {
  fs::path folder = export_folder();
  // A failed write throws here, before the file manager is opened or a reply exists.
  fs::path path = write_new_export_file(folder, s.file_name, s.built.bytes);
  reveal_in_file_manager(path);  // a file manager that cannot be shown never fails the export
  Json reply = {{"ok", true},
                {"path", path.string()},
                {"filename", path.filename().string()},
                {"folder", folder.string()},
                {"bytes", s.built.bytes.size()},
                {"kind", s.kind_received}};
  // Figures are merged into the top level of the reply, where an equal key would replace the one
  // set above. New figures therefore need names other than "ok", "path", "filename", "folder",
  // "bytes" and "kind".
  for (auto it = s.built.figures.begin(); it != s.built.figures.end(); ++it)
    reply[it.key()] = it.value();
  return reply;
}

}  // namespace vm
