// Independent readers of what the program writes: every workbook read back by openpyxl
// (Debian python3-openpyxl) and converted by LibreOffice to CSV; documents printed to PDF by
// headless Chromium and read back with pdftotext and pdfinfo. Each tool starts once for the
// whole binary (ctest runs this binary as one entry), so the suite's cost stays a few seconds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/process.h"
#include "film/rolls.h"
#include "invoices/branding.h"
#include "invoices/document.h"
#include "invoices/estimate_store.h"
#include "invoices/export.h"
#include "invoices/records.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Has outside programs read the workbooks and documents that this program produces, so that an
// error shared by its writer and its own reader cannot hide. The suite's setup stores sample
// records, builds three workbooks and two HTML pages, runs the tools on them and keeps their
// output in the structure behind g. The tests afterwards only look at that output, so they can run
// in any order but depend on the setup having finished. Where a tool failed, its log is printed
// with the failed check. The teardown deletes the files and the structure.
const std::string LONG_NAME =
    "Northwest Regional Fleet Services and Municipal Transit Authority of Greater Springfield "
    "Valley (Attn: Maximilian Alexander Worthington-Fairbanks III)";
// The length of 27 bytes is given explicitly because the text holds a zero byte, at which a plain
// C string would end. The last three bytes are U+FFFF, which XML does not allow, just as it does
// not allow the bell, zero and escape characters; the tab is allowed and has to survive.
const std::string ILLEGAL = std::string("bell\x07 nul\0 esc\x1b tab\tend \xEF\xBF\xBF", 27);

// Everything the tools reported, gathered once. Workbook results are keyed by file path in the
// openpyxl JSON and by workbook and sheet in the CSV map; document results are keyed by the name
// given in documents().
struct Peers {
  fs::path dir;
  Json openpyxl;                            // read_xlsx.py's output
  std::map<std::string, std::string> csv;   // "books-Summary" -> CSV text
  std::map<std::string, std::string> pdf;   // "paid" -> pdftotext -layout
  // Blanks and hyphens are removed so that a long word can be found wherever the page broke it.
  std::map<std::string, std::string> flow;  // "paid" -> pdftotext in reading order, no blanks
  std::map<std::string, std::string> info;  // "paid" -> pdfinfo
  std::string lo_log, py_log, chromium_log;
};
// Created by the suite's setup and deleted by its teardown; it is null outside that time, so only
// tests of this suite may use it.
Peers* g = nullptr;

// An unreadable file gives an empty text, so a missing result turns up as a failed check and not
// as an exception.
std::string file_text(const fs::path& p) {
  auto t = read_file(p);
  return t ? *t : "";
}

// The records, rolls and settings the files are made from.
void shop_fixture(const StateLock& lock) {
  ShopSettings& s = shop_settings(lock);
  s.set("shop_name", "Sunline Tint & Wrap");
  s.set("shop_phone", "(512) 555-0147");
  s.set("invoice_accent", "#0f766e");
  // With a payment link set, an invoice that still has a balance shows its pay button; the
  // document test relies on both the presence and the absence of it.
  s.set("payment_link", "pay.sunline.example/invoice");
  save_invoice_logo_data_url(lock,
                             "data:image/"
                             "png;base64,"
                             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAA"
                             "jCB0C8AAAAASUVORK5CYII=");
  auto add = [&](Json rec) { persist_estimate(lock, rec); };
  // The amounts agree with each other: 200 less 20 is 180, 8.25% of that is 14.85, and together
  // they make 194.85, all of it paid. The first line of the notes speaks of roll stock and is
  // expected to be left out of the workbook, while the second stays.
  add(Json{
      {"id", "EST-20240105-090000"},
      {"status", "paid"},
      {"doc_kind", "invoice"},
      {"created", "2024-01-05T09:00:00-05:00"},
      {"customer", "Ana & Bo <Diaz>"},
      {"contact",
       {{"first", "Ana"}, {"phone", "555-0100"}, {"email", "ana@example.com"}, {"vin", "1FT"}}},
      {"vehicle", "2021 Ford F-150"},
      {"subtotal", 200.0},
      {"discount", 20.0},
      {"tax_amount", 14.85},
      {"total", 194.85},
      {"amount_paid", 194.85},
      {"tech", "Sam"},
      {"notes", "Roll remaining 42 ft\nGarage code 1234"}});
  // The vehicle text is empty, so the export has to build it from year, make and model. It is also
  // the one unpaid invoice, which makes 12 the unpaid total in the books.
  add(Json{{"id", "EST-20240301-090000"},
           {"status", "sent"},
           {"created", "2024-03-01T09:00:00-05:00"},
           {"customer", ILLEGAL},
           {"vehicle", ""},
           {"vehicle_info", {{"year", "2020"}, {"make", "Tesla"}, {"model", "Model 3"}}},
           {"total", 12.0},
           {"notes", ILLEGAL}});
  // The large amount would stand out at once if a void invoice slipped into the sales or unpaid
  // totals.
  add(Json{{"id", "EST-20240401-090000"},
           {"status", "void"},
           {"created", "2024-04-01T09:00:00-05:00"},
           {"customer", "Void Co"},
           {"total", 999.0}});
  // The first roll has a purchase cost and so gets a cost per foot and a stock value; the second
  // has none and leaves those cells empty. The second roll gives its type as technology instead of
  // kind, and its note looks like a formula.
  rolls_state(lock).rolls = Json::array({Json{{"id", "ROLL-001"},
                                              {"brand", "Geoshield"},
                                              {"line", "Apex"},
                                              {"kind", "tint"},
                                              {"width_in", 40},
                                              {"length_ft", 100},
                                              {"remaining_ft", 25.5},
                                              {"purchase_cost", 692},
                                              {"price_per_ft", 8},
                                              {"active", true}},
                                         Json{{"id", "ROLL-002"},
                                              {"brand", "ClearGuard"},
                                              {"technology", "ppf"},
                                              {"width_in", 60},
                                              {"length_ft", 50},
                                              {"remaining_ft", 50},
                                              {"active", false},
                                              {"notes", "=SUM(A1) \"quoted\""}}});
}

// The documents printed: a paid invoice with discount and tax, and a partly paid one with a long
// customer name and many lines.
std::map<std::string, std::string> documents(const StateLock& lock) {
  // Works on a copy in memory: the lines and rates added below go into the printed page but not
  // into the stored record that the workbooks are made from.
  Json paid = load_estimate_record(lock, "EST-20240105-090000");
  // The two lines add up to the stored subtotal of 200, and the 10 percent discount set below
  // gives the stored 20.
  paid["line_items"] = Json::array(
      {Json{{"desc", "Geoshield Apex Ultra 5% — 6.25 ft on ROLL-001"}, {"amount", 50.0}},
       Json{{"desc", "Install labor"}, {"qty", 1}, {"amount", 150.0}}});
  paid["discount_type"] = "percent";
  paid["discount_value"] = 10;
  paid["tax_rate"] = 8.25;
  paid["payment_method"] = "Card";
  Json partial = {
      {"id", "EST-20240601-090000"},
      {"status", "partial"},
      {"doc_kind", "invoice"},
      {"created", "2024-06-01T09:00:00-05:00"},
      {"customer", LONG_NAME},
      {"contact",
       {{"address", "12345 Industrial Parkway Building C, Suite 400\nSpringfield, OR 97477"},
        {"email", "fleet.maintenance.coordinator@greater-springfield-transit.example.org"}}},
      {"vehicle", "2019 Freightliner Cascadia 126 Sleeper Cab"},
      {"tech", "Sam"},
      {"amount_paid", 300.0},
      {"terms_body", "Payment is due upon completion."}};
  // Twelve lines at 45 come to 540; with 300 already paid, 240 remains due. They also fill the
  // page, which must still come out as a single one.
  Json lines = Json::array();
  for (int i = 1; i <= 12; ++i)
    lines.push_back(Json{
        {"desc", "Window " + std::to_string(i) + " ceramic film"}, {"qty", 1}, {"amount", 45.0}});
  partial["line_items"] = lines;
  // Has to come after the lines are in place, because the totals are worked out from them.
  apply_estimate_totals(partial, false);
  // These keys become the file names of the pages and the keys under which the tests look up the
  // PDF text.
  return {{"paid", estimate_html(lock, paid)}, {"partial", estimate_html(lock, partial)}};
}

class PeerReadback : public ::testing::Test {
 protected:
  // googletest calls this once before the first test of the suite, which is what keeps the slow
  // programs to a single start per job. A failed ASSERT here leaves the function early, and the
  // later fields of g stay empty.
  static void SetUpTestSuite() {
    g = new Peers;
    // A writable array and not a string constant, because mkdtemp puts the chosen name in place of
    // the X's.
    char tmpl[] = "/tmp/vellumark-peers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Resolves symbolic links, so the paths handed to the tools and later used for lookups are
    // real ones.
    g->dir = fs::canonical(tmpl);
    Paths p;
    p.root = g->dir / "root";
    p.static_dir = p.root / "static";
    p.output = g->dir / "data";
    fs::create_directories(p.output / "estimates");
    fs::create_directories(p.root);
    // The paths must be set before anything is saved, or the records and settings would go to
    // another folder.
    set_paths(p);
    fs::path out = g->dir / "out";
    fs::create_directories(out);
    std::map<std::string, std::string> docs;
    {
      // The lock is held only while the program's own state is read and written; the block ends
      // before the outside programs start, which may take minutes.
      StateLock lock = lock_state();
      // Clears what earlier tests in the same binary left in the shared state.
      reset_state(lock);
      shop_fixture(lock);
      ExportFilters all;
      atomic_write(out / "invoices.xlsx", build_invoices_xlsx_bytes(lock, all).bytes);
      atomic_write(out / "inventory.xlsx", build_inventory_xlsx_bytes(lock).bytes);
      atomic_write(
          out / "books.xlsx",
          build_books_xlsx_bytes(lock, _parse_export_filters(Json{{"year", "2024"}})).bytes);
      docs = documents(lock);
    }
    std::vector<std::string> books = {"invoices", "inventory", "books"};

    // openpyxl, once for every workbook.
    std::vector<std::string> py = {
        "/usr/bin/python3", std::string(VM_SOURCE_ROOT) + "/tests/unit/invoices/read_xlsx.py"};
    for (const auto& b : books) py.push_back((out / (b + ".xlsx")).string());
    ProcessResult r = run_process(py, {.timeout = std::chrono::seconds(60)});
    g->py_log = r.err;
    // If the output is no JSON, the field stays null, and the tests stop at their is_object()
    // check with the script's log.
    if (auto j = parse_json(r.out)) g->openpyxl = *j;

    // LibreOffice, once: every sheet of every workbook to its own CSV file.
    std::vector<std::string> lo = {
        "libreoffice",
        "--headless",
        "--norestore",
        "--nolockcheck",
        "-env:UserInstallation=file://" + (g->dir / "lo-profile").string(),
        "--convert-to",
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
        "--outdir",
        (g->dir / "csv").string()};
    for (const auto& b : books) lo.push_back((out / (b + ".xlsx")).string());
    r = run_process(lo, {.timeout = std::chrono::seconds(240)});
    g->lo_log = r.out + r.err;
    std::error_code ec;
    // With an error code passed in, a missing csv folder gives an empty loop and no exception; the
    // test then reports the missing sheets with the LibreOffice log.
    for (const auto& e : fs::directory_iterator(g->dir / "csv", ec))
      g->csv[e.path().stem().string()] = file_text(e.path());

    // Chromium prints each document as the shop's browser would; pdftotext reads it back.
    for (const auto& [name, html] : docs) {
      fs::path page = out / (name + ".html");
      fs::path pdf = out / (name + ".pdf");
      atomic_write(page, html);
      // Here too the profile lies in the temporary folder and vanishes with it. Header and footer
      // are switched off because the browser's own lines would otherwise mix with the document's
      // text.
      std::vector<std::string> cr = {"/usr/bin/chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (g->dir / "chromium").string(),
                                     "--no-pdf-header-footer",
                                     "--print-to-pdf=" + pdf.string()};
      if (geteuid() == 0)
        cr.push_back("--no-sandbox");  // Chromium refuses to start as root without it
      cr.push_back("file://" + page.string());
      r = run_process(cr, {.timeout = std::chrono::seconds(90)});
      // Appended and not assigned, so the log covers both pages.
      g->chromium_log += r.err;
      // The layout mode keeps columns side by side, so a label and its amount can be read on one
      // line. The final "-" sends the text to standard output.
      g->pdf[name] =
          run_output({"pdftotext", "-layout", pdf.string(), "-"}, std::chrono::seconds(30));
      g->info[name] = run_output({"pdfinfo", pdf.string()}, std::chrono::seconds(30));
      // Read without the layout option, so a text wrapped inside its box comes out in one piece
      // and not mixed with the neighbouring column. The cast is needed because isspace is
      // undefined for negative values, which bytes of UTF-8 text can be.
      for (char c : run_output({"pdftotext", pdf.string(), "-"}, std::chrono::seconds(30)))
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '-') g->flow[name] += c;
    }
  }
  static void TearDownTestSuite() {
    // Passing an error code keeps a failed removal from throwing while the suite is being taken
    // down.
    std::error_code ec;
    // VM_KEEP_FILES=1 leaves the workbooks, pages and PDFs for a look.
    if (g && std::getenv("VM_KEEP_FILES"))
      std::cout << "files kept in " << g->dir << "\n";
    else if (g)
      fs::remove_all(g->dir, ec);
    delete g;
    g = nullptr;
  }

  // openpyxl's cells of one sheet, as "type:value" texts.
  static std::vector<std::vector<std::string>> cells(const std::string& book,
                                                     const std::string& sheet) {
    std::vector<std::vector<std::string>> out;
    // The script's output is keyed by the path it was given, so the path is built here exactly as
    // in the setup. A sheet that is not there comes back as null, which has no rows, and the
    // result is empty.
    const Json& s = g->openpyxl[(g->dir / "out" / (book + ".xlsx")).string()]["sheets"][sheet];
    for (const auto& row : s) {
      std::vector<std::string> r;
      // A cell is a pair of type and value. Strings are taken as they are and others as JSON text,
      // so the number 200 reads "n:200" and an empty cell "n:null"; a number stored as text would
      // show up as "s:200".
      for (const auto& c : row)
        r.push_back(c[0].get<std::string>() + ":" +
                    (c[1].is_string() ? c[1].get<std::string>() : c[1].dump()));
      out.push_back(r);
    }
    return out;
  }
  static const Json& book(const std::string& name) {
    return g->openpyxl[(g->dir / "out" / (name + ".xlsx")).string()];
  }
};

TEST_F(PeerReadback, OpenpyxlReadsTheInvoiceWorkbook) {
  // Checked before any lookup, so that a failed script is reported with its log and not as a list
  // of missing cells.
  ASSERT_TRUE(g->openpyxl.is_object()) << g->py_log;
  EXPECT_EQ(book("invoices")["sheetnames"], Json::array({"Invoices"}));
  // openpyxl reads the one style as it stands and only notes that no named style is declared.
  for (const auto& w : book("invoices")["warnings"])
    EXPECT_EQ(w, "Workbook contains no default style, apply openpyxl's default");
  auto c = cells("invoices", "Invoices");
  // The header and three invoices. Being an ASSERT, it also protects the indexing below.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0][0], "s:Date");
  EXPECT_EQ(c[0][15], "s:Notes");
  // Newest first: the void one, the one with forbidden characters, the paid one.
  EXPECT_EQ(c[1][1], "s:EST-20240401-090000");
  EXPECT_EQ(c[2][2], "s:bell nul esc tab\tend ");  // the forbidden characters are gone
  // Put together from the vehicle's parts, since the record's own vehicle text is empty.
  EXPECT_EQ(c[2][5], "s:2020 Tesla Model 3");
  // The whole row is compared, types included: amounts are real numbers, the balance is 0 after
  // full payment, and the roll line is gone from the notes.
  const std::vector<std::string> paid = {"s:2024-01-05",
                                         "s:EST-20240105-090000",
                                         "s:Ana & Bo <Diaz>",
                                         "s:555-0100",
                                         "s:ana@example.com",
                                         "s:2021 Ford F-150",
                                         "s:1FT",
                                         "s:paid",
                                         "n:200",
                                         "n:20",
                                         "n:14.85",
                                         "n:194.85",
                                         "n:194.85",
                                         "n:0",
                                         "s:Sam",
                                         "s:Garage code 1234"};
  EXPECT_EQ(c[3], paid);
}

TEST_F(PeerReadback, OpenpyxlReadsTheInventoryAndBooks) {
  ASSERT_TRUE(g->openpyxl.is_object()) << g->py_log;
  auto inv = cells("inventory", "Inventory");
  ASSERT_EQ(inv.size(), 3u);
  // 692 for 100 feet makes 6.92 a foot, and the 25.5 feet left are worth 25.5 * 6.92 = 176.46.
  // This is the purchase cost per foot; the 8 beside it is the selling price.
  EXPECT_EQ(inv[1], (std::vector<std::string>{"s:ROLL-001", "s:Geoshield", "s:Apex", "s:tint",
                                              "n:40", "n:100", "n:25.5", "n:692", "n:6.92", "n:8",
                                              "s:yes", "n:null", "n:176.46"}));
  EXPECT_EQ(inv[2][11], "s:=SUM(A1) \"quoted\"");  // text, never a formula
  EXPECT_EQ(book("books")["sheetnames"], Json::array({"Invoices", "Inventory", "Summary"}));
  auto sum = cells("books", "Summary");
  // At least twelve rows, so that the last one read below, sum[11], exists.
  ASSERT_GE(sum.size(), 12u);
  // Only the label is compared, because the value beside it depends on when the report was made.
  EXPECT_EQ(sum[1][0], "s:Report generated");
  EXPECT_EQ(sum[2], (std::vector<std::string>{"s:Year / filter", "s:2024"}));
  EXPECT_EQ(sum[3], (std::vector<std::string>{"s:Paid invoice count", "n:1"}));
  EXPECT_EQ(sum[4], (std::vector<std::string>{"s:Paid sales total", "n:194.85"}));
  // Just the sent invoice of 12; the void 999 is counted in the next row but added nowhere.
  EXPECT_EQ(sum[5], (std::vector<std::string>{"s:Unpaid invoice total (excl. void)", "n:12"}));
  EXPECT_EQ(sum[6], (std::vector<std::string>{"s:Void invoices (excluded from sales)", "n:1"}));
  EXPECT_EQ(sum[7], (std::vector<std::string>{
                        "s:Inventory purchase expenses (sum of purchase_cost)", "n:692"}));
  // 194.85 less 692 is -497.15, so a loss must come out as a negative number.
  EXPECT_EQ(sum[8],
            (std::vector<std::string>{"s:Net (paid sales − inventory expenses)", "n:-497.15"}));
  EXPECT_EQ(sum[9], (std::vector<std::string>{"n:null", "n:null"}));
  EXPECT_EQ(sum[10], (std::vector<std::string>{"s:Monthly paid sales", "n:null"}));
  EXPECT_EQ(sum[11], (std::vector<std::string>{"s:2024-01", "n:194.85"}));
}

TEST_F(PeerReadback, LibreOfficeConvertsEverySheet) {
  // Uses count() and not [], which would add an empty entry for a missing sheet and hide that it
  // was never written.
  for (const char* f : {"invoices-Invoices", "inventory-Inventory", "books-Invoices",
                        "books-Inventory", "books-Summary"})
    ASSERT_TRUE(g->csv.count(f)) << f << "\n" << g->lo_log;
  const std::string& inv = g->csv["invoices-Invoices"];
  EXPECT_EQ(inv.substr(0, inv.find('\n')),
            "Date,Invoice #,Customer,Phone,Email,Vehicle,VIN,Status,Subtotal,Discount,Tax,Total,"
            "Amount Paid,Balance,Tech,Notes");
  // A full line, so a shifted column or a number written as text with other digits would be
  // noticed.
  EXPECT_NE(inv.find("2024-01-05,EST-20240105-090000,Ana & Bo <Diaz>,555-0100,ana@example.com,"
                     "2021 Ford F-150,1FT,paid,200,20,14.85,194.85,194.85,0,Sam,Garage code 1234"),
            std::string::npos)
      << inv;
  // The quotes in the note are doubled by the CSV rules, and the formula-like text arrives
  // unchanged, so LibreOffice did not calculate it. The empty fields are the missing line, cost,
  // cost per foot and price.
  EXPECT_NE(g->csv["inventory-Inventory"].find(
                "ROLL-002,ClearGuard,,ppf,60,50,50,,,,no,\"=SUM(A1) \"\"quoted\"\"\","),
            std::string::npos)
      << g->csv["inventory-Inventory"];
  EXPECT_NE(g->csv["books-Summary"].find("Paid sales total,194.85"), std::string::npos);
  EXPECT_NE(g->csv["books-Summary"].find("2024-01,194.85"), std::string::npos);
}

TEST_F(PeerReadback, ChromiumPrintsEachDocumentOnOneLetterPage) {
  for (const char* name : {"paid", "partial"}) {
    ASSERT_FALSE(g->pdf[name].empty()) << name << "\n" << g->chromium_log;
    // The line break after the 1 belongs to the search, so that a count such as 10 does not match.
    EXPECT_NE(g->info[name].find("Pages:           1\n"), std::string::npos)
        << name << g->info[name];
    // 612 by 792 points is 8.5 by 11 inches at 72 points to the inch.
    EXPECT_NE(g->info[name].find("612 x 792 pts (letter)"), std::string::npos) << g->info[name];
  }
  const std::string& paid = g->pdf["paid"];
  for (const char* want :
       {"Sunline Tint & Wrap", "Paid Invoice", "EST-20240105-090000", "Ana & Bo <Diaz>",
        "Discount (10%)", "-$20.00", "Tax (8.25%)", "$14.85", "$194.85",
        "PAID — Paid in full via Card. Balance due $0.00", "(512) 555-0147"})
    EXPECT_NE(paid.find(want), std::string::npos) << want << "\n" << paid;
  // Nothing is owed on this invoice, so the button must be absent although the shop has a payment
  // link.
  EXPECT_EQ(paid.find("Pay invoice"), std::string::npos);
  const std::string& partial = g->pdf["partial"];
  // The last of the twelve lines shows that the list was not cut short, and 540 less the 300 paid
  // gives the 240 still due. The button appears here because of that balance.
  for (const char* word : {"Window 12 ceramic film", "$540.00", "Balance due", "$240.00",
                           "Pay invoice", "Payment is due upon completion.", "(512) 555-0147"})
    EXPECT_NE(partial.find(word), std::string::npos) << word << "\n" << partial;
  // The long name and address wrap inside their box, nothing cut off (pdftotext joins a word
  // broken at a line's end without its hyphen).
  for (const std::string& whole :
       {LONG_NAME,
        std::string("fleet.maintenance.coordinator@greater-springfield-transit.example.org")}) {
    std::string squeezed;
    // Removes the same characters as the setup did for the flow text; if the two differed, the
    // search could not match.
    for (char c : whole)
      if (!std::isspace(static_cast<unsigned char>(c)) && c != '-') squeezed += c;
    EXPECT_NE(g->flow["partial"].find(squeezed), std::string::npos) << whole << "\n"
                                                                    << g->flow["partial"];
  }
}

}  // namespace
}  // namespace vm::testing
