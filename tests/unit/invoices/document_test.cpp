// The customer document: titles, figures, totals rows, the paid banner and the pay link,
// colours, the e-mail variant, escaping, and one golden page.
#include "invoices/document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "invoices/estimate_store.h"
#include "invoices_fixture.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Plain, case-sensitive substring search, so the expectations below depend on the exact markup: a
// changed class name, attribute order or blank in the renderer fails them. The negative checks use
// it too, and there a fragment must be short enough to catch every form of the thing that has to
// be absent.
bool has(const std::string& html, const std::string& part) {
  return html.find(part) != std::string::npos;
}

// The totals table's rows as "label=amount|label=amount".
std::string totals_rows(const std::string& html) {
  // The table has to be in the page: if this search fails, the substr below gets npos as its start
  // and throws std::out_of_range, which ends the test with an exception, not an empty result.
  size_t a = html.find("<table class=\"totals\">");
  size_t b = html.find("</table>", a);
  std::string t = html.substr(a, b - a);
  std::string out;
  size_t pos = 0;
  // Label cells are a bare <td>, while amount cells carry a class, so this search lands on labels
  // only and each turn of the loop handles one row.
  while ((pos = t.find("<td>", pos)) != std::string::npos) {
    size_t e = t.find("</td>", pos);
    std::string label = t.substr(pos + 4, e - pos - 4);
    // 16 is the length of the opening tag <td class="amt">, so v points at the first character of
    // the amount, just as the 4 above skips <td>.
    size_t v = t.find("<td class=\"amt\">", e) + 16;
    size_t ve = t.find("</td>", v);
    if (!out.empty()) out += "|";
    out += label + "=" + t.substr(v, ve - v);
    // Going on from the end of the amount keeps the next search from finding the same label again.
    pos = ve;
  }
  return out;
}

// A context with no settings, branding switched off and no logo. Tests that need a pay link,
// footer or logo start from it and set just those fields, so whatever else appears on the page
// comes from the record.
DocumentContext plain() {
  DocumentContext c;
  c.branding = invoice_branding(Json::object(), false, "");
  return c;
}

Json lines(std::initializer_list<double> amounts) {
  Json l = Json::array();
  int i = 0;
  for (double a : amounts)
    l.push_back(Json{{"desc", "Line " + std::to_string(++i)}, {"amount", a}});
  return l;
}

// The heading follows the status before the document kind: a paid record stored as an estimate is
// still headed "Paid Invoice", and "Estimate" appears only for the draft of that kind. Records
// without doc_kind count as invoices, and the status "EMAILED" is shown as "Sent" whatever its
// case.
TEST(Document, TitlesOfEachKindAndStatus) {
  struct Case {
    Json rec;
    const char* title;
    const char* pill;
  } cases[] = {
      {{{"id", "E1"}, {"status", "draft"}, {"doc_kind", "estimate"}}, "Estimate", "Draft"},
      {{{"id", "E1"}, {"status", "draft"}, {"doc_kind", "invoice"}}, "Invoice", "Draft"},
      {{{"id", "E1"}, {"status", "open"}}, "Invoice", "Open"},
      {{{"id", "E1"}, {"status", "sent"}, {"doc_kind", "invoice"}}, "Invoice", "Sent"},
      {{{"id", "E1"}, {"status", "paid"}, {"doc_kind", "estimate"}}, "Paid Invoice", "Paid"},
      {{{"id", "E1"}, {"status", "partial"}}, "Invoice", "Partial"},
      {{{"id", "E1"}, {"status", "void"}}, "Voided Invoice", "Void"},
      {{{"id", "E1"}, {"status", "EMAILED"}}, "Invoice", "Sent"},
  };
  for (const auto& c : cases) {
    std::string html = render_estimate_document(c.rec, plain());
    // The whole tag is matched, since "Invoice" alone would also be found inside "Paid Invoice".
    // The record is dumped on failure because the cases have no names.
    EXPECT_TRUE(has(html, std::string("<h1>") + c.title + "</h1>")) << c.rec.dump();
    EXPECT_TRUE(has(html, std::string("<span class=\"pill\">") + c.pill + "</span>"))
        << c.rec.dump();
  }
}

// The discount comes off before tax is worked out: 100 + 50 = 150, less 10% is 135, 8% of that is
// 10.80, total 145.80. A stated tax amount wins over the rate: 8.875% of 100 would be about 8.88,
// but the row keeps 9.00. A tax field that is present, even as 0, brings out the subtotal and tax
// rows, while a record without tax or discount shows just the total. Payments and deposit both
// reduce the balance: 100 - 70 - 30 = 0.
TEST(Document, TotalsRows) {
  struct Case {
    const char* name;
    Json rec;
    const char* rows;
  } cases[] = {
      {"draft without tax or discount",
       {{"line_items", lines({100, 50})}, {"total", 150.0}},
       "Total=$150.00"},
      {"cut record with tax fields 0",
       {{"line_items", lines({20, 75})},
        {"subtotal", 95.0},
        {"tax_rate", 0},
        {"tax_amount", 0},
        {"total", 95.0}},
       "Subtotal=$95.00|Tax (0%)=$0.00|Total=$95.00"},
      {"percent discount and tax",
       {{"line_items", lines({100, 50})},
        {"discount_type", "percent"},
        {"discount_value", 10},
        {"tax_rate", 8}},
       "Subtotal=$150.00|Discount (10%)=-$15.00|Tax (8%)=$10.80|Total=$145.80"},
      {"12.5 percent",
       {{"line_items", lines({200})}, {"discount_type", "%"}, {"discount_value", 12.5}},
       "Subtotal=$200.00|Discount (12.5%)=-$25.00|Total=$175.00"},
      {"amount discount, flat tax",
       {{"line_items", lines({100})},
        {"discount_type", "amount"},
        {"discount_value", 10},
        {"tax_amount", 4.5}},
       "Subtotal=$100.00|Discount=-$10.00|Tax=$4.50|Total=$94.50"},
      {"rate with a stated amount keeps the amount",
       {{"line_items", lines({100})}, {"tax_rate", 8.875}, {"tax_amount", 9.0}, {"total", 109.0}},
       "Subtotal=$100.00|Tax (8.875%)=$9.00|Total=$109.00"},
      {"partly paid",
       {{"status", "partial"},
        {"line_items", lines({100})},
        {"total", 100.0},
        {"amount_paid", 40.0}},
       "Total=$100.00|Amount paid=$40.00|Balance due=$60.00"},
      {"deposit and payments cover it",
       {{"status", "partial"},
        {"line_items", lines({100})},
        {"total", 100.0},
        {"amount_paid", 70.0},
        {"deposit", 30.0}},
       "Total=$100.00|Amount paid=$70.00|Deposit=$30.00|Balance due (paid)=$0.00"},
      {"paid in full",
       {{"status", "paid"},
        {"line_items", lines({100})},
        {"total", 100.0},
        {"amount_paid", 100.0},
        {"balance_due", 0.0}},
       "Total=$100.00|Amount paid=$100.00|Balance due (paid)=$0.00"},
      {"negative line", {{"line_items", lines({-15})}, {"total", -15.0}}, "Total=$-15.00"},
  };
  for (const auto& c : cases) {
    // The cases are const and leave out the id, so each is copied and given the same one before
    // rendering.
    Json rec = c.rec;
    rec["id"] = "EST-1";
    EXPECT_EQ(totals_rows(render_estimate_document(rec, plain())), c.rows) << c.name;
  }
}

// The figures decide between banner and link, not the status: a record still marked "sent" whose
// payments cover its total gets the banner and loses the pay link, even though the context offers
// one.
TEST(Document, PaidBannerOrPayLink) {
  DocumentContext ctx = plain();
  ctx.pay.url = "https://pay.example.com/shop?x=1&y=2";
  ctx.pay.source = "payment_link";
  Json sent_but_paid = {{"id", "E"},
                        {"status", "sent"},
                        {"total", 100.0},
                        {"amount_paid", 100.0},
                        {"payment_method", "Cash App"}};
  std::string html = render_estimate_document(sent_but_paid, ctx);
  EXPECT_TRUE(has(html, "PAID — Paid in full via Cash App. Balance due $0.00"));
  EXPECT_TRUE(has(html, "Balance due (paid)"));
  EXPECT_FALSE(has(html, "Pay invoice"));

  // The same total with nothing paid, so the link comes back. The check for "PAID" relies on the
  // search being case-sensitive.
  Json open = {{"id", "E"}, {"status", "open"}, {"total", 100.0}};
  html = render_estimate_document(open, ctx);
  EXPECT_FALSE(has(html, "PAID"));
  // The link is escaped for its attribute.
  EXPECT_TRUE(has(html, "<p class=\"pay\"><a href=\"https://pay.example.com/shop?x=1&amp;y=2\""));
  // Quotes or blanks in a link end it being a link at all.
  ctx.pay.url = "https://pay.example.com/\"onmouseover=\"alert(1)";
  EXPECT_FALSE(has(render_estimate_document(open, ctx), "Pay invoice"));

  // A link that is not http or https never reaches the page, whatever gave it.
  ctx.pay.url = "javascript:alert(1)";
  // The hint is what the page shows in place of a link it refused. It is meant for the shop's own
  // view, so the last check wants it gone when the page is rendered for e-mail.
  ctx.pay.hint_html = "<p class=\"pay-missing muted\">hint</p>";
  html = render_estimate_document(open, ctx);
  EXPECT_FALSE(has(html, "javascript:"));
  EXPECT_TRUE(has(html, "pay-missing"));
  EXPECT_FALSE(has(render_estimate_document(open, ctx, /*for_email=*/true), "pay-missing"));
}

// An accent is brought to one form, # and six lower-case digits: surrounding blanks go and three
// digits are doubled, so "#AbC" becomes "#aabbcc". Five digits, a colour name or a non-hex digit
// give the default accent and no error. The ink is then picked to suit the background, dark on the
// light yellow #ffeb3b and white on black.
TEST(Document, ColoursAndInk) {
  EXPECT_EQ(_hex_color("#AbC"), "#aabbcc");
  EXPECT_EQ(_hex_color(" #C2410C "), "#c2410c");
  EXPECT_EQ(_hex_color("#abcde"), CORVANTA_ACCENT);
  EXPECT_EQ(_hex_color("red"), CORVANTA_ACCENT);
  EXPECT_EQ(_hex_color("#12345g"), CORVANTA_ACCENT);
  EXPECT_EQ(_accent_ink(CORVANTA_ACCENT), "#ffffff");
  EXPECT_EQ(_accent_ink("#ffeb3b"), "#111111");
  EXPECT_EQ(_accent_ink("#000"), "#ffffff");

  Json settings = {{"invoice_accent", "#ABC"}};
  // The second argument decides whether the shop's own accent counts. With false the same settings
  // still give the default colour.
  EXPECT_EQ(invoice_branding(settings, true, "").accent, "#aabbcc");
  EXPECT_EQ(invoice_branding(Json{{"invoice_accent", "#abcde"}}, true, "").accent, CORVANTA_ACCENT);
  EXPECT_EQ(invoice_branding(settings, false, "").accent, CORVANTA_ACCENT);

  DocumentContext ctx;
  ctx.branding = invoice_branding(settings, true, "");
  std::string html = render_estimate_document(Json{{"id", "E"}}, ctx);
  EXPECT_TRUE(has(
      html, ".banner{display:flex;align-items:center;gap:16px;background:#aabbcc;color:#111111;"));
  // The tints are made by adding two alpha digits to the accent, 22 for the fill and 55 for the
  // border. That works only on the six-digit form, since "#abc" followed by "22" would not be a
  // valid CSS colour.
  EXPECT_TRUE(has(html, "background:#aabbcc22;color:#aabbcc;border:1px solid #aabbcc55"));
}

// A blank name counts as missing and is passed over for the sender name. The location serves when
// it is the only one given, and the product name when there is nothing. Names come out trimmed,
// and the shop's own address is preferred to the sender's for e-mail.
TEST(Document, BrandingFallbacks) {
  struct Case {
    Json settings;
    const char* name;
    const char* email;
  } cases[] = {
      {Json::object(), "Vellumark", ""},
      {{{"shop_name", "  "}, {"smtp_from_name", "Tint Bros"}, {"smtp_from_email", "a@b.c"}},
       "Tint Bros",
       "a@b.c"},
      {{{"shop_location", " Austin "}}, "Austin", ""},
      {{{"shop_name", " Glass Co "}, {"shop_email", "x@y.z"}, {"smtp_from_email", "a@b.c"}},
       "Glass Co",
       "x@y.z"},
  };
  for (const auto& c : cases) {
    InvoiceBranding b = invoice_branding(c.settings, false, "");
    EXPECT_EQ(b.shop_name, c.name);
    EXPECT_EQ(b.shop_email, c.email);
    // The JSON form has to carry the same resolved name as the struct, along with the mode chosen
    // by passing false above.
    Json j = b.to_json();
    EXPECT_EQ(j["business_name"], c.name);
    EXPECT_EQ(j["brand_mode"], "corvanta");
    EXPECT_EQ(j["using_corvanta_logo"], true);
  }
}

// One full record covers the rules for each block, then a bare one shows what is left out or
// replaced. The empty customer falls back to the contact's first and last name, and the
// architectural job takes the place of the vehicle, whose text "ignored" must not be used.
TEST(Document, MetaBlocksLinesAndSections) {
  Json rec = {
      {"id", "EST-7"},
      {"status", "open"},
      {"created", "2025-03-01T09:05:09-05:00"},
      {"due_date", "2025-03-15 please"},
      {"tech", "Sam"},
      {"customer", ""},
      {"contact",
       {{"first", "Ana"},
        {"last", "Diaz"},
        {"address", "1 Main St\nAustin"},
        {"phone", "555-0100"},
        {"email", ""},
        {"vin", "1FT123"}}},
      {"job_mode", "architectural"},
      {"arch_job", {{"kind", "Storefront"}, {"width_in", 48}, {"height_in", 72.5}, {"qty", 3}}},
      {"vehicle", "ignored"},
      {"line_items",
       {{{"desc", "Film"}, {"qty", 2}, {"amount", 10}},
        {{"desc", "Cut"}, {"qty", 1.5}, {"amount", 5}},
        {{"desc", "Labor"}, {"amount", 75}}}},
      {"inspection", {{"status", "Not inspected"}, {"photo_count", 0}}},
      {"terms_body", "Line one\r\nLine two"}};
  DocumentContext ctx = plain();
  // These are set straight on the struct, so the footer checks do not depend on how settings are
  // read.
  ctx.branding.shop_phone = "555-0199";
  ctx.branding.shop_email = "shop@example.com";
  ctx.branding.shop_address = "9 Side Rd";
  ctx.branding.invoice_footer = "Thanks!\nCome again";
  std::string html = render_estimate_document(rec, ctx);
  // The line break in the address becomes <br>, and the empty e-mail between phone and VIN leaves
  // no blank line behind.
  EXPECT_TRUE(has(html,
                  "<div class=\"val\">Ana Diaz</div><div class=\"sub\">1 Main "
                  "St<br>Austin<br>555-0100<br>VIN 1FT123</div>"));
  EXPECT_TRUE(has(
      html,
      "<div class=\"cap\">Vehicle / job</div><div class=\"val\">Storefront 48×72.5 in ×3</div>"));
  EXPECT_TRUE(has(html, "<div class=\"cap\">Date</div><div class=\"val\">2025-03-01</div>"));
  // Just the date part is shown: the words after the due date are dropped here, as the time and
  // offset are for the created date above.
  EXPECT_TRUE(has(html, "<div class=\"cap\">Due</div><div class=\"val\">2025-03-15</div>"));
  EXPECT_TRUE(has(html, "<div class=\"cap\">Tech</div><div class=\"val\">Sam</div>"));
  // A whole quantity prints without decimals, 1.5 keeps its fraction, and a line without a
  // quantity gets an empty cell, not a 0 or 1.
  EXPECT_TRUE(has(html, "<td>Film</td><td class=\"qty\">2</td><td class=\"amt\">$10.00</td>"));
  EXPECT_TRUE(has(html, "<td>Cut</td><td class=\"qty\">1.5</td>"));
  EXPECT_TRUE(has(html, "<td>Labor</td><td class=\"qty\"></td>"));
  // A photo count of 0 is not mentioned. With 3 photos, in the bare record below, the count and
  // the damage notes are added.
  EXPECT_TRUE(has(html, "<h2>Vehicle inspection</h2><p>Not inspected</p>"));
  // The CRLF in the terms counts as one break, so there is a single <br>.
  EXPECT_TRUE(has(html, "<h2>Terms &amp; Conditions</h2><p>Line one<br>Line two</p>"));
  EXPECT_TRUE(has(html,
                  "<footer class=\"foot\"><div><strong>555-0199 · shop@example.com</strong></div>"
                  "<div>9 Side Rd</div><div>Thanks!<br>Come again</div></footer>"));

  // No lines, terms, customer or shop details: the table says so in a row across its three
  // columns, the terms and footer are dropped entirely, and a stock customer name fills the gap.
  Json bare = {
      {"id", "EST-8"},
      {"inspection", {{"status", "Inspected"}, {"photo_count", 3}, {"damage_notes", "Chip"}}}};
  html = render_estimate_document(bare, plain());
  EXPECT_TRUE(has(html, "<td class=\"empty\" colspan=\"3\">No line items</td>"));
  EXPECT_TRUE(has(html, "<p>Inspected · 3 photo(s)<br>Chip</p>"));
  EXPECT_FALSE(has(html, "Terms &amp; Conditions"));
  EXPECT_FALSE(has(html, "<footer"));
  EXPECT_TRUE(has(html, "<div class=\"val\">Shop customer</div>"));
}

// The hostile text tries several ways out at once: a script element, both kinds of quote to end an
// attribute, an image with an event handler, and a closing style tag. It is placed in record
// fields and in branding, because both end up on the page.
TEST(Document, EveryValueIsEscapedAndThePageRunsNoScript) {
  const std::string evil = "<script>alert(1)</script>\"'><img src=x onerror=alert(2)></style>";
  Json rec = {{"id", "EST-X"},
              {"status", "open"},
              {"customer", evil},
              {"contact", {{"address", evil}, {"phone", evil}, {"email", evil}, {"vin", evil}}},
              {"vehicle", evil},
              {"tech", evil},
              {"due_date", evil},
              {"payment_method", evil},
              {"line_items", {{{"desc", evil}, {"amount", 1}}}},
              {"inspection", {{"status", evil}, {"damage_notes", evil}}},
              {"terms_body", evil}};
  DocumentContext ctx = plain();
  ctx.branding.shop_name = evil;
  ctx.branding.invoice_footer = evil;
  ctx.branding.shop_address = evil;
  // Begins like a proper image data URL and then closes the attribute, so a check of the prefix
  // alone would let it through.
  ctx.branding.logo_data_url = "data:image/png;base64,AAAA\"onerror=\"alert(3)";
  std::string html = render_estimate_document(rec, ctx);
  EXPECT_FALSE(has(html, "<script"));
  // No element but the page's own: the logo's source was no image data URL, so no image.
  EXPECT_FALSE(has(html, "<img"));
  EXPECT_FALSE(has(html, "<svg"));
  // Only the page's own closing tag of its style sheet.
  EXPECT_EQ(html.find("</style>"), html.rfind("</style>"));
  EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#x27;&gt;&lt;img"));
  // The policy starts from nothing and allows back only what the page itself uses, inline styles
  // and data: images. Scripts stay blocked by default-src.
  EXPECT_TRUE(
      has(html,
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">"));

  // Controls and bidirectional overrides do not reach the page.
  Json tricky = {{"id", "E"},
                 {"customer", std::string("Ana\0\x01 \xE2\x80\xAE"
                                          "zaid\xE2\x81\xA6"
                                          "x\xC2\x85",
                                          19)}};
  // The explicit length of 19 bytes is needed because the name contains a NUL, which would
  // otherwise end the string after "Ana". The NUL, the 0x01, both direction marks and the U+0085
  // control are dropped, while the ordinary blank stays.
  html = render_estimate_document(tricky, plain());
  EXPECT_TRUE(has(html, "<div class=\"val\">Ana zaidx</div>"));
}

// The same context is rendered twice, so the for_email flag alone accounts for the missing logo.
// The first check matters: without it the second would also pass if the logo had been refused for
// some other reason.
TEST(Document, EmailVariantHasNoImage) {
  DocumentContext ctx = plain();
  ctx.branding = invoice_branding(Json::object(), true,
                                  "data:image/"
                                  "png;base64,"
                                  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAA"
                                  "AAYAAjCB0C8AAAAASUVORK5CYII=");
  Json rec = {{"id", "E"}};
  EXPECT_TRUE(
      has(render_estimate_document(rec, ctx), "<img class=\"logo\" src=\"data:image/png;base64,"));
  EXPECT_FALSE(has(render_estimate_document(rec, ctx, true), "<img"));
}

// 300 letters with no place to break. The name is kept whole, and the style rule lets the browser
// break it anywhere.
TEST(Document, LongCustomerNameWrapsInsteadOfWidening) {
  std::string name(300, 'W');
  std::string html = render_estimate_document(Json{{"id", "E"}, {"customer", name}}, plain());
  EXPECT_TRUE(has(html, "<div class=\"val\">" + name + "</div>"));
  EXPECT_TRUE(has(html, ".val{font-weight:700;overflow-wrap:anywhere}"));
}

// Adds nothing to the base, but gives this test lock_ and the settings store, which the plain
// tests above do without.
class DocumentGolden : public InvoicesFixture {};

// Runs the longer path: settings are stored, and estimate_html gets only the lock and the record,
// so the branding must come from the store. No totals are given in the record, so they are worked
// out: 50 + 150 = 200, less 10% is 180, plus 8.25% tax of 14.85 makes 194.85.
TEST_F(DocumentGolden, OneRecordWithTheShopBranding) {
  ShopSettings& s = shop_settings(lock_);
  s.set("shop_name", "Sunline Tint & Wrap");
  s.set("shop_address", "400 Commerce Dr\nAustin, TX 78701");
  s.set("shop_phone", "(512) 555-0147");
  s.set("shop_email", "desk@sunline.example");
  s.set("shop_website", "sunline.example");
  s.set("invoice_footer", "Thank you for your business.");
  s.set("payment_link", "pay.sunline.example/invoice");
  Json rec = {{"id", "EST-20250301-090509"},
              {"status", "sent"},
              {"doc_kind", "invoice"},
              {"created", "2025-03-01T09:05:09-05:00"},
              {"tech", "Sam Ortiz"},
              {"customer", "Ana Diaz"},
              {"contact",
               {{"first", "Ana"},
                {"last", "Diaz"},
                {"email", "ana@example.com"},
                {"phone", "512-555-0100"},
                {"address", ""},
                {"vin", "1FTFW1E50MFA00001"}}},
              {"vehicle", "2021 Ford F-150"},
              {"line_items",
               {{{"desc", "Geoshield Apex Ultra 5% — 6.25 ft on ROLL-001"}, {"amount", 50.0}},
                {{"desc", "Install labor"}, {"qty", 1}, {"amount", 150.0}}}},
              {"discount_type", "percent"},
              {"discount_value", 10},
              {"tax_rate", 8.25},
              {"due_date", "2025-03-15"},
              {"terms_body", "Payment is due upon completion."}};
  std::string html = estimate_html(lock_, rec);
  fs::path file = fs::path(VM_TEST_DATA) / "invoices" / "document_golden.html";
  // Any value switches this on, even an empty one, since only the presence of the variable is
  // tested.
  if (std::getenv("VM_WRITE_GOLDEN")) {
    // Rewrites the golden page from the renderer; the run still fails so it gets read.
    atomic_write(file, html);
    FAIL() << "wrote " << file;
  }
  auto golden = read_file(file);
  // Must be an ASSERT: it ends the test when the golden page can't be read, before the next line
  // dereferences the result.
  ASSERT_TRUE(golden) << file;
  EXPECT_EQ(html, *golden);
}

}  // namespace
}  // namespace vm::testing
