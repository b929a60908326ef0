// The invoices hub, the customer document and the exports through HTTP. The browser and the
// file manager are a stand-in program on PATH that records what it was asked to open.
#include <cstdlib>
#include <future>
#include <set>

#include "api_harness.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Builds a stored invoice whose single line item equals its total, so the two always agree. The
// markup in the customer name lets the document test check escaping, the contact block supplies
// the first name that opening an invoice returns, and "Quarter Glass" among the pieces is what the
// text search finds.
Json record(const std::string& id, const std::string& status, const std::string& created,
            double total) {
  return Json{{"id", id},
              {"status", status},
              {"doc_kind", "invoice"},
              {"created", created},
              {"customer", "Ana <b>Diaz</b>"},
              {"contact", {{"first", "Ana"}, {"last", "Diaz"}, {"phone", "555-0100"}}},
              {"vehicle", "2021 Ford F-150"},
              {"pieces", Json::array({"LEFT FRONT ROLLUP", "Quarter Glass"})},
              {"line_items", {{{"desc", "Install labor"}, {"amount", total}}}},
              {"total", total}};
}

// Each test works on two seeded records and a private PATH and HOME, so that browser launches and
// Desktop saves land in the temporary folder, where they can be read back.
class HubApi : public ApiTest {
 protected:
  std::vector<std::string> resources() const override { return {"static", "assets"}; }
  void prepare() override {
    // The two records differ in status, date and total so that filters can tell them apart: 100
    // sent in January and 50 paid in March, 150 together.
    write_text(data_ / "estimates" / "EST-20250101-090000.json",
               dump_store(record("EST-20250101-090000", "sent", "2025-01-01T09:00:00-05:00", 100)));
    write_text(data_ / "estimates" / "EST-20250301-090000.json",
               dump_store(record("EST-20250301-090000", "paid", "2025-03-01T09:00:00-05:00", 50)));
    fs::create_directories(tmp_ / "bin");
    // The script appends its arguments as one line per call, so the log keeps both the number and
    // the order of the launches.
    write_text(tmp_ / "bin" / "xdg-open",
               "#!/bin/sh\necho \"$@\" >> \"" + (tmp_ / "opened.log").string() + "\"\n");
    // Without the execute bit a PATH search passes over the script and could go on to the real
    // xdg-open of the machine.
    fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
    // An unset variable is kept as an empty string, since a std::string cannot be built from null.
    // The values are copied before setenv, which may invalidate the pointers getenv returned.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path_).c_str(), 1);
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    // The save test expects its workbooks in this Desktop folder.
    fs::create_directories(tmp_ / "home" / "Desktop");
  }
  // The base class is taken down first, while PATH and HOME still point to the test folders. The
  // environment belongs to the whole process, so without the restore later tests would inherit
  // paths into this test's temporary folder.
  void TearDown() override {
    ApiTest::TearDown();
    setenv("PATH", old_path_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
  }
  // An absent log means nothing was opened and reads as an empty string.
  std::string opened() {
    auto t = read_file(tmp_ / "opened.log");
    return t ? *t : "";
  }
  // An absent header gives an empty string, so the comparison in the test fails with a readable
  // message instead of dereferencing end().
  std::string header(const HttpResult& r, const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "" : it->second;
  }
  std::string old_path_, old_home_;
};

TEST_F(HubApi, ListWithFilters) {
  // "abc" is no number, so the overdue limit falls back to 30 days instead of the request being
  // refused.
  HttpResult all = get("/api/invoices?status=all&overdue_days=abc");
  ASSERT_EQ(all.status, 200);
  Json r = all.json();
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["total_sum"], 150.0);
  EXPECT_EQ(r["filters"]["overdue_days"], 30);
  // The newest record comes first: March before January.
  EXPECT_EQ(r["invoices"][0]["id"], "EST-20250301-090000");
  EXPECT_EQ(r["invoices"][0]["unpaid"], false);
  EXPECT_EQ(r["invoices"][1]["overdue"], true);  // sent in January, long ago

  // Counts are against the two seeded records. Values match in any letter case (PAID, YES, quarter
  // glass). The end date is inclusive: the January record, created at 09:00 on 2025-01-01, still
  // passes date_to=2025-01-01. Filters combine with "and", so unpaid together with paid finds
  // nothing.
  struct Case {
    const char* query;
    size_t count;
  } cases[] = {{"?status=PAID", 1},        {"?unpaid=YES", 1},
               {"?overdue=1", 1},          {"?from=2025-02-01", 1},
               {"?date_to=2025-01-01", 1}, {"?q=quarter%20glass", 2},
               {"?q=nobody", 0},           {"?unpaid=true&status=paid", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(get(std::string("/api/invoices") + c.query).json()["count"], c.count) << c.query;
}

// The steps build on one another: opening makes a record current, duplicating makes the copy
// current, and deleting that copy then leaves none.
TEST_F(HubApi, GetOpenDuplicateAndDelete) {
  HttpResult got = get("/api/invoices/get?id=EST-20250101-090000");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["invoice"]["status"], "sent");
  EXPECT_TRUE(got.json()["inspection"].is_null());
  EXPECT_EQ(get("/api/invoices/get?id=nope").status, 404);

  HttpResult open =
      post("/api/invoices/open", Json{{"id", "EST-20250101-090000"}, {"tech", "Sam"}});
  ASSERT_EQ(open.status, 200);
  EXPECT_EQ(open.json()["customer"]["first"], "Ana");
  EXPECT_EQ(open.json()["vehicle"], "2021 Ford F-150");
  // Opening has an effect beyond its answer: the record becomes the last estimate of the shared
  // state.
  EXPECT_EQ(get("/api/state").json()["last_estimate"]["id"], "EST-20250101-090000");

  // The source is the paid record, which shows that the copy starts again as a draft while keeping
  // its document kind.
  HttpResult dup = post("/api/invoices/duplicate", Json{{"id", "EST-20250301-090000"}});
  ASSERT_EQ(dup.status, 200);
  std::string copy = dup.json()["estimate"]["id"];
  EXPECT_EQ(dup.json()["estimate"]["status"], "draft");
  EXPECT_EQ(dup.json()["estimate"]["doc_kind"], "invoice");
  // Two seeded records plus the copy.
  EXPECT_EQ(get("/api/invoices").json()["count"], 3);
  EXPECT_EQ(post("/api/invoices/duplicate", Json{{"id", "EST-0"}}).status, 404);

  // Deleting the current estimate (the copy) leaves no current document.
  ASSERT_EQ(post("/api/invoices/delete", Json{{"id", copy}}).status, 200);
  // The two seeded records still exist, yet neither takes the place of the deleted one when no id
  // is given.
  EXPECT_EQ(get("/api/estimate/latest").status, 404);
  EXPECT_EQ(get("/api/estimate/html").status, 404);
  EXPECT_FALSE(fs::exists(data_ / "estimates" / (copy + ".html")));
}

TEST_F(HubApi, PaymentsThroughBothPaths) {
  // The amount arrives as text and is still read as a number. 40 of 100 leaves the record partial,
  // and the method code cash_app is stored as its display name.
  HttpResult a =
      post("/api/invoices/payment",
           Json{{"id", "EST-20250101-090000"}, {"amount", "40"}, {"method", "cash_app"}});
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json()["estimate"]["status"], "partial");
  EXPECT_EQ(a.json()["estimate"]["payment_method"], "Cash App");
  EXPECT_EQ(a.json()["invoice"]["status"], "partial");
  // With paid set and no amount, the rest is settled: 40 already paid plus the open 60 gives 100
  // paid and a balance of 0. No method is sent here, so the Cash App of the first payment stays,
  // as the document below shows.
  HttpResult b =
      post("/api/invoices/record-payment", Json{{"id", "EST-20250101-090000"}, {"paid", true}});
  EXPECT_EQ(b.json()["estimate"]["status"], "paid");
  EXPECT_EQ(b.json()["estimate"]["amount_paid"], 100.0);
  EXPECT_EQ(b.json()["estimate"]["balance_due"], 0.0);
  HttpResult bad =
      post("/api/invoices/payment", Json{{"id", "EST-20250101-090000"}, {"amount", "x"}});
  EXPECT_EQ(bad.status, 404);
  // The raw text is compared, so key order and the spaces after colons and commas are part of what
  // is checked, which a parsed comparison would miss.
  EXPECT_EQ(bad.body, "{\"ok\": false, \"error\": \"Invalid payment amount.\"}");
  // The document now shows it paid.
  std::string doc = get("/api/invoices/html?id=EST-20250101-090000").body;
  EXPECT_NE(doc.find("PAID — Paid in full via Cash App. Balance due $0.00"), std::string::npos);
}

TEST_F(HubApi, TheDocumentRoutes) {
  HttpResult doc = get("/api/invoices/html?id=EST-20250101-090000");
  ASSERT_EQ(doc.status, 200);
  EXPECT_EQ(doc.content_type, "text/html; charset=utf-8");
  // The policy allows inline styles and data: images but no scripts or outside files, so a logo
  // has to be embedded in the document itself. Changing how the page loads its style or images
  // means changing this header too.
  EXPECT_EQ(header(doc, "Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'self'");
  EXPECT_EQ(header(doc, "X-Content-Type-Options"), "nosniff");
  EXPECT_NE(doc.body.find("Ana &lt;b&gt;Diaz&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(doc.body.find("<script"), std::string::npos);
  // Serving the document also leaves a copy beside the record, byte for byte what was sent.
  EXPECT_EQ(read_text(data_ / "estimates" / "EST-20250101-090000.html"), doc.body);
  // Without a shop logo the maker's mark shipped with the program is shown.
  EXPECT_NE(doc.body.find("<img class=\"logo\" src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_EQ(get("/api/estimate/html?id=EST-20250101-090000").body, doc.body);
  // An id made of path parts is answered like any unknown invoice.
  EXPECT_EQ(get("/api/invoices/html?id=../etc").status, 404);

  // Printing on arrival is the invoice page's work: the document itself runs no script.
  HttpResult print = get("/api/invoices/html?id=EST-20250101-090000&autoprint=1");
  EXPECT_EQ(print.status, 303);
  EXPECT_EQ(header(print, "Location"), "/invoice.html?id=EST-20250101-090000&print=1");

  HttpResult preview = get("/api/invoices/branding/preview");
  ASSERT_EQ(preview.status, 200);
  EXPECT_NE(preview.body.find("EST-PREVIEW"), std::string::npos);
  EXPECT_NE(preview.body.find("Window tint — example"), std::string::npos);
  EXPECT_EQ(get("/api/estimate/branding-preview").status, 200);

  // The posted estimate and branding are rendered without being saved first. Tax of 10% on the
  // single 10 dollar item gives the $1.00 expected below. The name is escaped in the HTML but
  // comes back as typed in the JSON branding.
  HttpResult live = post(
      "/api/invoices/branding/preview",
      Json{{"estimate",
            {{"id", "EST-T"}, {"line_items", {{{"desc", "X"}, {"amount", 10}}}}, {"tax_rate", 10}}},
           {"branding", {{"shop_name", "Preview <Shop>"}, {"invoice_accent", "#123"}}}});
  ASSERT_EQ(live.status, 200);
  std::string html = live.json()["html"];
  EXPECT_NE(html.find("Preview &lt;Shop&gt;"), std::string::npos);
  EXPECT_NE(html.find("Tax (10%)</td><td class=\"amt\">$1.00"), std::string::npos);
  EXPECT_EQ(live.json()["branding"]["shop_name"], "Preview <Shop>");
  // Nothing was stored.
  EXPECT_EQ(get("/api/state").json()["settings"]["shop_name"], "");
  // The preview refuses an SVG logo with the same message as the settings save.
  HttpResult svg =
      post("/api/estimate/branding-preview",
           Json{{"branding", {{"invoice_logo", "data:image/svg+xml;base64,PHN2Zy8+"}}}});
  EXPECT_EQ(svg.status, 400);
  EXPECT_EQ(svg.json()["error"], "Use a PNG, JPEG, WebP, or GIF logo.");
}

TEST_F(HubApi, TheLogoIsServedAsItsBytesAre) {
  EXPECT_EQ(get("/api/invoices/branding/logo").status, 404);
  // The name says PNG but the bytes start as a GIF; the content type must follow the bytes.
  write_text(data_ / "shop_branding" / "logo.png", "GIF89a" + std::string(64, 'g'));
  HttpResult logo = get("/api/invoices/branding/logo");
  ASSERT_EQ(logo.status, 200);
  EXPECT_EQ(logo.content_type, "image/gif");
  EXPECT_EQ(header(logo, "X-Content-Type-Options"), "nosniff");
  // HTML under an image name is not recognised as a picture, so the route answers as if there were
  // no logo.
  write_text(data_ / "shop_branding" / "logo.png",
             "<html><script>alert(1)</script>" + std::string(40, ' '));
  EXPECT_EQ(get("/api/invoices/branding/logo").status, 404);
}

TEST_F(HubApi, BrandingThroughTheSettingsSave) {
  const std::string png =
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII"
      "=";
  // The input is normalised on the way in: business_name is read back as shop_name with its outer
  // spaces trimmed, and the short colour #ABC becomes #aabbcc by doubling each digit and lowering
  // the case.
  HttpResult saved = post(
      "/api/settings",
      Json{{"business_name", " Glass Co "}, {"invoice_accent", "#ABC"}, {"invoice_logo", png}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json view = get("/api/state").json()["settings"];
  EXPECT_EQ(view["shop_name"], "Glass Co");
  EXPECT_EQ(view["invoice_accent"], "#aabbcc");
  // accent_color is the colour documents print with, while invoice_accent is the stored choice.
  // They agree while a logo is set and part once it is cleared, as the end of this test shows.
  EXPECT_EQ(view["accent_color"], "#aabbcc");
  EXPECT_EQ(view["has_logo"], true);
  EXPECT_EQ(view["brand_mode"], "shop");
  // The logo comes back as the same data URL, so storing it as a file changed none of its bytes.
  EXPECT_EQ(view["logo_data_url"], png);
  EXPECT_TRUE(fs::exists(data_ / "shop_branding" / "logo.png"));
  std::string doc = get("/api/invoices/html?id=EST-20250101-090000").body;
  EXPECT_NE(doc.find("background:#aabbcc;"), std::string::npos);
  EXPECT_NE(doc.find("<img class=\"logo\" src=\"" + png + "\" alt=\"Glass Co\">"),
            std::string::npos);

  // Refusals: an SVG logo; links that are no web address or the maker's own checkout.
  HttpResult svg =
      post("/api/settings", Json{{"invoice_logo", "data:image/svg+xml;base64,PHN2Zy8+"}});
  EXPECT_EQ(svg.status, 400);
  EXPECT_EQ(svg.json()["error"], "Use a PNG, JPEG, WebP, or GIF logo.");
  for (const char* link : {"javascript:alert(1)", "data:text/html,x", "ftp://x.example"})
    EXPECT_EQ(post("/api/settings", Json{{"payment_link", link}}).json()["error"],
              "Payment link must be an https URL from your Stripe account.")
        << link;
  EXPECT_EQ(
      post("/api/settings", Json{{"payment_link", "buy.stripe.com/9AQ3cf5Wn1Lk0Vq7ss?x=1"}}).status,
      400);
  ASSERT_EQ(post("/api/settings", Json{{"payment_link", "pay.glass.example/x"}}).status, 200);
  EXPECT_NE(get("/api/invoices/html?id=EST-20250101-090000")
                .body.find("href=\"https://pay.glass.example/x\""),
            std::string::npos);

  ASSERT_EQ(post("/api/settings", Json{{"invoice_logo_clear", true}}).status, 200);
  view = get("/api/state").json()["settings"];
  EXPECT_EQ(view["has_logo"], false);
  EXPECT_EQ(view["invoice_accent"], "#aabbcc");  // the stored colour stays for the next logo
  EXPECT_EQ(view["accent_color"], "#fd6c02");    // documents print the maker's colour meanwhile
  EXPECT_FALSE(fs::exists(data_ / "shop_branding" / "logo.png"));
}

TEST_F(HubApi, OpenInTheSystemBrowser) {
  HttpResult r = post("/api/invoices/open-html", Json{{"id", "EST-20250101-090000"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string base = "http://127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(r.json()["url"], base + "/api/invoices/html?id=EST-20250101-090000");
  EXPECT_EQ(r.json()["autoprint"], false);
  HttpResult p = post("/api/invoices/print", Json{{"id", "EST-20250101-090000"}});
  EXPECT_EQ(p.json()["url"], base + "/api/invoices/html?id=EST-20250101-090000&autoprint=1");
  HttpResult p2 =
      post("/api/invoices/open-html", Json{{"id", "EST-20250101-090000"}, {"print", true}});
  EXPECT_EQ(p2.json()["autoprint"], true);
  // The log is read right after the answers, so the route must have run the program before
  // replying. The print route and open-html with print set lead to the same address.
  EXPECT_EQ(opened(), base + "/api/invoices/html?id=EST-20250101-090000\n" + base +
                          "/api/invoices/html?id=EST-20250101-090000&autoprint=1\n" + base +
                          "/api/invoices/html?id=EST-20250101-090000&autoprint=1\n");
  EXPECT_EQ(post("/api/invoices/open-html", Json::object()).json()["error"],
            "Invoice id required.");
  // This route reports an unknown invoice with 400, unlike the get and duplicate routes, which
  // answer 404.
  HttpResult missing = post("/api/invoices/print", Json{{"id", "EST-0"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"], "Invoice not found.");
  // A browser that cannot start is reported with the address to open by hand.
  write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\necho 'no browser found' >&2\nexit 3\n");
  // The program's non-zero exit turns into a 400, and what it wrote to stderr becomes the error
  // text.
  HttpResult fail = post("/api/invoices/open-html", Json{{"id", "EST-20250101-090000"}});
  EXPECT_EQ(fail.status, 400);
  EXPECT_EQ(fail.json()["error"], "no browser found");
  EXPECT_EQ(fail.json()["url"], base + "/api/invoices/html?id=EST-20250101-090000");
}

TEST_F(HubApi, ExportDownloadsAndSaves) {
  HttpResult inv = get("/api/export/invoices.xlsx?status=paid");
  ASSERT_EQ(inv.status, 200);
  EXPECT_EQ(inv.content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // An xlsx workbook is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(inv.body.substr(0, 2), "PK");
  EXPECT_EQ(header(inv, "Cache-Control"), "no-store");
  std::string disp = header(inv, "Content-Disposition");
  // rfind with position 0 tests for a prefix, which leaves the rest of the file name open.
  EXPECT_EQ(disp.rfind("attachment; filename=\"Vellumark-Invoices-20", 0), 0u) << disp;
  EXPECT_EQ(header(inv, "Content-Length"), std::to_string(inv.body.size()));
  // A year in the query goes into the file name.
  EXPECT_EQ(header(get("/api/export/books?year=2024"), "Content-Disposition"),
            "attachment; filename=\"Vellumark-Books-2024.xlsx\"");
  // The routes answer with and without the .xlsx ending.
  for (const char* p :
       {"/api/export/inventory.xlsx", "/api/export/inventory", "/api/export/invoices",
        "/api/export/profit.xlsx", "/api/export/profit", "/api/export/books.xlsx"})
    EXPECT_EQ(get(p).status, 200) << p;

  EXPECT_EQ(post("/api/export/save", Json{{"kind", "csv"}}).status, 400);
  // Two saves at the same moment: two files, neither overwritten.
  auto save = [&] {
    return post("/api/export/download", Json{{"type", "books"}, {"year", "2025"}});
  };
  // The async policy forces a thread for each save. The default policy may defer both until get(),
  // which would run them one after the other and never test the clash over the name.
  auto f1 = std::async(std::launch::async, save);
  auto f2 = std::async(std::launch::async, save);
  Json a = f1.get().json(), b = f2.get().json();
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_EQ(b["ok"], true) << b.dump();
  // Either save may win the plain name, so the names are compared as a set; the other one gets the
  // suffix -1.
  EXPECT_EQ(std::set<std::string>({a["filename"], b["filename"]}),
            (std::set<std::string>{"Vellumark-Books-2025.xlsx", "Vellumark-Books-2025-1.xlsx"}));
  EXPECT_EQ(a["folder"], (tmp_ / "home" / "Desktop").string());
  // Paid sales count the paid record's 50 and leave out the 100 that was merely sent.
  EXPECT_EQ(a["paid_sales"], 50.0);
  EXPECT_EQ(fs::file_size(a["path"].get<std::string>()), a["bytes"].get<size_t>());
  EXPECT_NE(opened().find((tmp_ / "home" / "Desktop").string()), std::string::npos);
}

}  // namespace
}  // namespace vm::testing
