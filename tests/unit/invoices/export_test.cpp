// The spreadsheet exports: filters, the cells of each sheet, the books figures, file names and
// the save into the Desktop folder (the file manager is a stand-in that records its call).
#include "invoices/export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "film/rolls.h"
#include "invoices/estimate_store.h"
#include "invoices_fixture.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Puts the cell's type into the text, so a number stored as text can't pass for a number: 50 as a
// double reads "#50.0", as a string "50". An empty cell reads "<empty>", which sets it apart from
// an empty string. Dumping through Json keeps the ".0" on whole values.
std::string cell_text(const XlsxCell& c) {
  if (std::holds_alternative<std::monostate>(c)) return "<empty>";
  if (const bool* b = std::get_if<bool>(&c)) return *b ? "TRUE" : "FALSE";
  if (const double* d = std::get_if<double>(&c)) return "#" + Json(*d).dump();
  return std::get<std::string>(c);
}

// Keeps the column order, so comparing with a list checks each cell's position as well as its
// value.
std::vector<std::string> texts(const XlsxRow& row) {
  std::vector<std::string> out;
  for (const auto& c : row) out.push_back(cell_text(c));
  return out;
}

// Filters arrive as loose JSON and leave as clean strings and flags. A four-digit year, trimmed,
// becomes the range from 1 January to 31 December, "YES" counts as true, a list gives its first
// entry, and overdue_days defaults to "30".
TEST(ExportFiltersTest, Parsing) {
  ExportFilters f = _parse_export_filters(
      Json{{"year", " 2024 "}, {"unpaid", "YES"}, {"q", Json::array({"ana", "x"})}});
  EXPECT_EQ(f.year, "2024");
  EXPECT_EQ(f.date_from, "2024-01-01");
  EXPECT_EQ(f.date_to, "2024-12-31");
  EXPECT_TRUE(f.unpaid);
  EXPECT_EQ(f.q, "ana");
  EXPECT_EQ(f.overdue_days, "30");

  f = _parse_export_filters(Json{{"year", "24"},
                                 {"from", ""},
                                 {"date_from", "2025-02-01"},
                                 {"to", "2025-02-28"},
                                 {"overdue", "0"},
                                 {"overdue_days", 7}});
  // "24" is not taken as a year and sets no range. The empty "from" gives way to date_from, and
  // the number 7 arrives as text.
  EXPECT_EQ(f.year, "");
  EXPECT_EQ(f.date_from, "2025-02-01");
  EXPECT_EQ(f.date_to, "2025-02-28");
  EXPECT_FALSE(f.overdue);
  EXPECT_EQ(f.overdue_days, "7");
  // A year with a date given keeps the date.
  f = _parse_export_filters(Json{{"year", "2024"}, {"to", "2024-06-30"}});
  // Giving one end is enough to switch the year's range off, so the start stays open and is not
  // filled with 2024-01-01.
  EXPECT_EQ(f.date_from, "");
  EXPECT_EQ(f.date_to, "2024-06-30");
}

// Only the lines that open with the roll or inventory wording go. Others that merely mention
// "remaining" stay, as they may be the customer's own notes. Breaks become plain \n, and only the
// ends of the whole text are trimmed, so "keep" retains its leading blanks but not its trailing
// ones.
TEST(ExportNotes, RollStockLinesAreLeftOut) {
  EXPECT_EQ(export_notes("Roll remaining 42 ft\nCustomer wants 35%\r\nremaining: 3 ft\n"
                         "12 ft remaining\nInventory   left low\nremaining 2 days\n  keep  "),
            "Customer wants 35%\nremaining: 3 ft\n12 ft remaining\nremaining 2 days\n  keep");
  EXPECT_EQ(export_notes(""), "");
}

class Export : public InvoicesFixture {
 protected:
  void SetUp() override {
    // Comes first because everything below needs tmp_.
    InvoicesFixture::SetUp();
    // The file manager stand-in: records its arguments instead of opening a window.
    fs::create_directories(tmp_ / "bin");
    write_file(tmp_ / "bin" / "xdg-open",
               "#!/bin/sh\necho \"$@\" >> \"" + (tmp_ / "opened.log").string() + "\"\n");
    fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
    // Copied into strings before setenv, which may invalidate the pointer getenv returned. A null
    // pointer can't be made into a std::string, hence the check.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    fs::create_directories(tmp_ / "home");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
    InvoicesFixture::TearDown();
  }
  Json add(Json rec) { return persist_estimate(lock_, rec); }
  std::string old_path_, old_home_;
};

// Three records cover three sources for a cell: the stored field, a value derived from other
// fields, and the list row when the record file is gone.
TEST_F(Export, InvoiceCellsFromTheRecordOrItsRow) {
  add(Json{
      {"id", "EST-1"},
      {"status", "partial"},
      {"created", "2025-03-01T09:00:00-05:00"},
      {"customer", ""},
      {"contact",
       {{"first", "Ana"}, {"last", "Diaz"}, {"phone", "555"}, {"email", "a@x.com"}, {"vin", ""}}},
      {"vehicle", ""},
      {"vehicle_info", {{"year", "2021"}, {"make", "Ford"}, {"model", ""}, {"vin", "VIN9"}}},
      {"subtotal", 100.004},
      {"discount", 10},
      {"tax_amount", "7.5"},
      {"total", 97.5},
      {"amount_paid", 20},
      {"deposit", 10},
      {"tech", "Sam"},
      {"notes", "Roll remaining 42 ft\nCall first"}});
  // Paid with no amount_paid, so the full 50 counts as paid. The empty subtotal is also filled
  // with 50, not shown as 0.
  add(Json{{"id", "EST-2"},
           {"status", "paid"},
           {"created", "2025-02-01T09:00:00-05:00"},
           {"customer", "Bo"},
           {"vehicle", "2020 Tesla Model 3"},
           {"total", 50},
           {"subtotal", ""},
           {"balance_due", 0}});
  add(Json{{"id", "EST-3"},
           {"status", "paid"},
           {"created", "2025-01-01T09:00:00-05:00"},
           {"customer", "Cy"},
           {"contact", {{"email", "c@x.com"}, {"phone", "777"}, {"vin", "V3"}}},
           {"vehicle", "Van"},
           {"total", 80},
           {"tech", "Lee"},
           {"notes", "secret"}});
  // Deletes the file behind the store's back, so the list still names EST-3 but the record can't
  // be read.
  fs::remove(EST_DIR() / "EST-3.json");
  auto [rows, listed] = collect_invoice_export_rows(lock_, ExportFilters{});
  // An ASSERT, since the checks below index into the rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(listed["count"], 3);
  using V = std::vector<std::string>;
  // The name comes from the contact, the vehicle from year and make with no trailing blank for the
  // empty model, and the VIN from vehicle_info because the contact's is empty. 100.004 is rounded
  // to cents, the text "7.5" becomes a number, and the balance is 97.5 - 20 - 10 = 67.5.
  EXPECT_EQ(texts(rows[0]),
            (V{"2025-03-01", "EST-1", "Ana Diaz", "555", "a@x.com", "2021 Ford", "VIN9", "partial",
               "#100.0", "#10.0", "#7.5", "#97.5", "#20.0", "#67.5", "Sam", "Call first"}));
  EXPECT_EQ(texts(rows[1]),
            (V{"2025-02-01", "EST-2", "Bo", "<empty>", "<empty>", "2020 Tesla Model 3", "<empty>",
               "paid", "#50.0", "#0.0", "#0.0", "#50.0", "#50.0", "#0.0", "<empty>", "<empty>"}));
  // The record file is gone: its row stands in.
  EXPECT_EQ(texts(rows[2]),
            (V{"2025-01-01", "EST-3", "Cy", "777", "c@x.com", "Van", "V3", "paid", "#80.0", "#0.0",
               "#0.0", "#80.0", "#80.0", "#0.0", "Lee", "<empty>"}));
  // The hub's filters apply.
  ExportFilters f;
  f.status = "partial";
  EXPECT_EQ(collect_invoice_export_rows(lock_, f).first.size(), 1u);
}

// The cost per foot is derived, 692 / 100 = 6.92, and the last cell values what is left at that
// cost: 25.5 × 6.92 = 176.46. For the sparse roll, missing sizes read 0, but a missing cost or a
// price of 0 leaves the cell empty, and so do the figures derived from it. Its technology is shown
// ahead of its kind.
TEST_F(Export, InventoryCells) {
  rolls_state(lock_).rolls = Json::array({Json{{"id", "ROLL-001"},
                                               {"brand", "Geoshield"},
                                               {"line", "Apex"},
                                               {"kind", "tint"},
                                               {"width_in", 40},
                                               {"length_ft", 100},
                                               {"remaining_ft", 25.5},
                                               {"purchase_cost", 692},
                                               {"price_per_ft", 8},
                                               {"active", true},
                                               {"notes", "shelf 2"}},
                                          Json{{"id", "ROLL-002"},
                                               {"technology", "ceramic"},
                                               {"kind", "tint"},
                                               {"price_per_ft", 0},
                                               {"active", false}}});
  std::vector<XlsxRow> rows = collect_inventory_export_rows(lock_);
  using V = std::vector<std::string>;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(texts(rows[0]), (V{"ROLL-001", "Geoshield", "Apex", "tint", "#40.0", "#100.0", "#25.5",
                               "#692.0", "#6.92", "#8.0", "yes", "shelf 2", "#176.46"}));
  EXPECT_EQ(texts(rows[1]), (V{"ROLL-002", "<empty>", "<empty>", "ceramic", "#0.0", "#0.0", "#0.0",
                               "<empty>", "<empty>", "<empty>", "no", "<empty>", "<empty>"}));
}

// Paid sales are 100 + 55.5 + 10 = 165.5: A has no amount_paid and counts in full, while B counts
// what was received. Unpaid is E's 40 plus F's whole total of 25, with F's payment of 5 in neither
// figure. The void D adds no money but is still among the six rows, and G falls outside the year.
TEST_F(Export, BooksFigures) {
  add(Json{
      {"id", "A"}, {"status", "paid"}, {"created", "2024-01-05T09:00:00-05:00"}, {"total", 100}});
  add(Json{{"id", "B"},
           {"status", "paid"},
           {"created", "2024-01-20T09:00:00-05:00"},
           {"total", 60},
           {"amount_paid", 55.5}});
  add(Json{
      {"id", "C"}, {"status", "paid"}, {"created", "2024-03-02T09:00:00-05:00"}, {"total", 10}});
  add(Json{
      {"id", "D"}, {"status", "void"}, {"created", "2024-03-03T09:00:00-05:00"}, {"total", 999}});
  add(Json{
      {"id", "E"}, {"status", "sent"}, {"created", "2024-04-01T09:00:00-05:00"}, {"total", 40}});
  add(Json{{"id", "F"},
           {"status", "partial"},
           {"created", "2024-05-01T09:00:00-05:00"},
           {"total", 25},
           {"amount_paid", 5}});
  add(Json{
      {"id", "G"}, {"status", "paid"}, {"created", "2023-12-31T09:00:00-05:00"}, {"total", 500}});
  // A cost stored as text still counts and a missing one adds nothing: 100.25 + 50 = 150.25, so
  // the net is 165.5 - 150.25 = 15.25.
  rolls_state(lock_).rolls =
      Json::array({Json{{"id", "R1"}, {"purchase_cost", 100.25}}, Json{{"id", "R2"}},
                   Json{{"id", "R3"}, {"purchase_cost", "50"}}});
  ExportBytes b = build_books_xlsx_bytes(lock_, _parse_export_filters(Json{{"year", "2024"}}));
  EXPECT_EQ(b.figures, (Json{{"paid_sales", 165.5},
                             {"inventory_expenses", 150.25},
                             {"net", 15.25},
                             {"paid_count", 3},
                             {"unpaid_total", 65.0},
                             {"invoice_rows", 6},
                             {"inventory_rows", 3}}));
  // An xlsx file is a zip archive, and those begin with "PK".
  EXPECT_EQ(b.bytes.substr(0, 2), "PK");
  EXPECT_EQ(export_file_name("books", _parse_export_filters(Json{{"year", "2024"}})),
            "Vellumark-Books-2024.xlsx");
}

// Each run of characters outside the allowed set becomes one hyphen, and hyphens at the ends are
// cut. The extension is added unless it is there in any case. The ï is two bytes in UTF-8 but
// still leaves a single hyphen. If nothing usable remains, a default name is used.
TEST_F(Export, FileNames) {
  EXPECT_EQ(clean_export_file_name("Vellumark-Invoices-20250301.xlsx"),
            "Vellumark-Invoices-20250301.xlsx");
  EXPECT_EQ(clean_export_file_name("--My books / 2025!!"), "My-books-2025.xlsx");
  EXPECT_EQ(clean_export_file_name("report.XLSX"), "report.XLSX");
  EXPECT_EQ(clean_export_file_name("///"), "Vellumark-export.xlsx");
  EXPECT_EQ(clean_export_file_name("naïve.xlsx"), "na-ve.xlsx");
  EXPECT_EQ(export_kind(" Profit "), "books");
  EXPECT_EQ(export_kind("inv"), "invoices");
  EXPECT_EQ(export_kind("rolls"), "inventory");
  // An unknown kind gives an empty string, not an error, so the caller has to check for it.
  EXPECT_EQ(export_kind("csv"), "");
  std::string inv = export_file_name("invoices", ExportFilters{});
  // The name carries today's date, so only its length and its start can be checked.
  EXPECT_EQ(inv.size(), std::string("Vellumark-Invoices-20250301.xlsx").size());
  EXPECT_EQ(inv.rfind("Vellumark-Invoices-20", 0), 0u);
}

// A taken name gets the next free number before its extension, and the path that was really used
// is returned, so callers must report that one and not the name they asked for.
TEST_F(Export, ExistingFilesAreNeverOverwritten) {
  fs::path dir = tmp_ / "out";
  fs::create_directories(dir);
  write_file(dir / "Books.xlsx", "old");
  fs::path a = write_new_export_file(dir, "Books.xlsx", "one");
  fs::path b = write_new_export_file(dir, "Books.xlsx", "two");
  EXPECT_EQ(a.filename(), "Books-1.xlsx");
  EXPECT_EQ(b.filename(), "Books-2.xlsx");
  EXPECT_EQ(*read_file(dir / "Books.xlsx"), "old");
  EXPECT_EQ(*read_file(a), "one");
  // Eight exports at the same moment: eight files, each whole.
  std::vector<std::thread> threads;
  // Sized beforehand, so each thread writes to its own element and the vector needs no lock.
  std::vector<fs::path> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes its own letter 100000 times, so a file that was cut short or mixed with
      // another shows up in the comparison below.
      got[i] = write_new_export_file(dir, "Same.xlsx", std::string(100000, char('a' + i)));
    });
  // All threads must be done before got and the files are read.
  for (auto& t : threads) t.join();
  // Two threads given the same path would fall together in the set and leave fewer than eight.
  std::set<fs::path> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*read_file(got[i]), std::string(100000, char('a' + i)));
}

// Saving has two steps: prepare_export_save takes the lock, picks the kind and builds the bytes,
// and finish_export_save works from that result alone to write the file, open the folder and give
// the reply.
TEST_F(Export, SaveGoesToTheDesktopAndShowsTheFolder) {
  rolls_state(lock_).rolls = Json::array({Json{{"id", "R1"}, {"purchase_cost", 10}}});
  // No Desktop: Downloads; no Downloads: the home folder.
  EXPECT_EQ(export_folder(), tmp_ / "home");
  fs::create_directories(tmp_ / "home" / "Downloads");
  EXPECT_EQ(export_folder(), tmp_ / "home" / "Downloads");
  fs::create_directories(tmp_ / "home" / "Desktop");
  EXPECT_EQ(export_folder(), tmp_ / "home" / "Desktop");

  ExportSave s = prepare_export_save(lock_, " Rolls ", ExportFilters{});
  ASSERT_EQ(s.refusal.status, 200);
  Json first = finish_export_save(s);
  // Finishing the same prepared export again must not overwrite the first file, so it gets the
  // next number.
  Json second = finish_export_save(s);
  EXPECT_EQ(first["ok"], true);
  // The kind comes back in lower case but with its blanks, so it is not the resolved name
  // "inventory".
  EXPECT_EQ(first["kind"], " rolls ");
  EXPECT_EQ(first["rows"], 1);
  EXPECT_EQ(first["folder"], (tmp_ / "home" / "Desktop").string());
  std::string name = first["filename"];
  // 5 is the length of ".xlsx", and the number goes in front of it.
  EXPECT_EQ(second["filename"], name.substr(0, name.size() - 5) + "-1.xlsx");
  EXPECT_EQ(first["bytes"], s.built.bytes.size());
  EXPECT_EQ(*read_file(first["path"].get<std::string>()), s.built.bytes);
  // One line per finished save, each holding the folder and not the file.
  EXPECT_EQ(*read_file(tmp_ / "opened.log"), (tmp_ / "home" / "Desktop").string() + "\n" +
                                                 (tmp_ / "home" / "Desktop").string() + "\n");

  ExportSave books = prepare_export_save(lock_, "pnl", ExportFilters{});
  Json reply = finish_export_save(books);
  // For the books kind the figures are merged into the reply itself, next to the file details. The
  // expense of 10 is the one roll set at the top.
  EXPECT_TRUE(reply.contains("paid_sales"));
  EXPECT_EQ(reply["inventory_expenses"], 10.0);

  // An unknown kind is refused in the prepare step with a status and message, so callers must look
  // at refusal before finishing.
  ExportSave bad = prepare_export_save(lock_, "csv", ExportFilters{});
  EXPECT_EQ(bad.refusal.status, 400);
  EXPECT_EQ(bad.refusal.body["error"], "Unknown export kind. Use invoices, inventory, or books.");
}

}  // namespace
}  // namespace vm::testing
