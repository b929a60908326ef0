/*
 * Renders an estimate or invoice as one HTML page with its styles inline. estimate_html collects
 * the branding and the payment link under the state lock and passes them to
 * render_estimate_document, which takes no lock and works from its arguments. That function has
 * figures_of settle status, title and amounts once, then appends the sections from top to bottom
 * to a single string. Typed text such as names, addresses and notes goes through esc or esc_lines
 * on the way in, while helpers such as row and style_sheet insert what they get unchanged, so
 * their callers must pass finished text.
 */
#include "invoices/document.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "invoices/records.h"
#include "invoices/terms.h"
#include "invoices/xlsx.h"

namespace vm {
namespace {

// Record text made safe to show: characters XML cannot hold and invalid bytes dropped, then C1
// controls and the bidirectional embedding, override and isolate controls, which could make a
// name or a line read in another order than it was typed.
std::string shown_text(std::string_view raw) {
  // Cleaning comes first because the loop below recognises characters by their UTF-8 byte patterns
  // and copies all other bytes unchanged.
  std::string s = xml_text_clean(raw);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 A0, the no-break space, lies just
      // outside the range and is kept.
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    if (c == 0xE2 && i + 2 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      unsigned char e = static_cast<unsigned char>(s[i + 2]);
      // E2 80 AA to AE are U+202A to U+202E, and E2 81 A6 to A9 are U+2066 to U+2069. An em dash,
      // E2 80 94, fails both ranges and stays.
      if ((d == 0x80 && e >= 0xAA && e <= 0xAE) || (d == 0x81 && e >= 0xA6 && e <= 0xA9)) {
        // Together with the loop's own increment this skips all three bytes; skipping fewer would
        // leave stray continuation bytes in the output.
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Escaped for an HTML text node or a quoted attribute value.
std::string esc(std::string_view raw) { return html_escape(shown_text(raw)); }

// Escaped, with each line break as a <br>.
std::string esc_lines(std::string_view raw) {
  std::string s = shown_text(raw);
  std::string out;
  std::string line;
  // Each line is escaped before its <br> is added; escaping the joined text instead would turn the
  // tags into visible characters.
  auto flush = [&](bool br) {
    out += html_escape(line);
    if (br) out += "<br>";
    line.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      // CR LF counts as one break, so "a\r\nb" becomes "a<br>b"; a lone CR or LF also counts as
      // one.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      flush(true);
    } else if (s[i] == '\n') {
      flush(true);
    } else {
      line += s[i];
    }
  }
  // The text after the last break is written without a <br>, so input with no line break gains
  // none.
  flush(false);
  return out;
}

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// A value that is present (not null, not "") and reads as a number.
std::optional<double> numeric(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  // Booleans and containers count as absent. Callers rely on the difference between absent and 0:
  // an absent figure is computed or its row left out, while a stored 0 is used as it is.
  if (v.is_null() || v.is_boolean() || v.is_object() || v.is_array()) return std::nullopt;
  if (v.is_string() && trim(v.get_ref<const std::string&>()).empty()) return std::nullopt;
  return read_number(v);
}

std::string qty_text(double q) {
  std::array<char, 64> buf{};
  // Whole quantities print without decimals, so 2.0 gives "2". The 1e15 bound keeps the cast
  // within long long; other values take the shortest form that reads back the same, so 2.5 gives
  // "2.5".
  if (std::floor(q) == q && std::fabs(q) < 1e15) {
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(q));
    return std::string(buf.data(), r.ptr);
  }
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), q);
  return std::string(buf.data(), r.ptr);
}

std::string status_label(const std::string& st) {
  if (st.empty()) return "Draft";
  std::string out = st;
  // Only the first byte is raised, so "partial" shows as "Partial". The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The figures the page shows, computed from the record without changing it.
struct Figures {
  std::string status, kind, title;
  double subtotal = 0, discount = 0, taxable = 0, total = 0, paid = 0, deposit = 0, balance = 0;
  std::string discount_type;
  double discount_value = 0;
  // Empty means the record has no such entry. A stored rate of 0 still counts as tax, which prints
  // the tax row and makes the total be recomputed.
  std::optional<double> tax_rate, tax_amount;
};

// Stored figures win where they exist and gaps are computed, in a fixed order: subtotal, discount,
// taxable amount, tax, total, balance. Each step uses the ones before it. For example, a subtotal
// of 274.00 with a discount of 24.00 leaves 250.00 taxable; at 8 percent the tax is 20.00 and the
// total 270.00.
Figures figures_of(const Json& rec) {
  Figures f;
  f.status = _normalize_invoice_status(member(rec, "status"));
  f.kind = _infer_doc_kind(rec);
  // An estimate whose status has moved past draft is titled as an invoice, whatever its kind says.
  bool invoice = f.kind == "invoice" || f.status != "draft";
  if (!invoice)
    f.title = "Estimate";
  else if (f.status == "paid")
    f.title = "Paid Invoice";
  else if (f.status == "void")
    f.title = "Voided Invoice";
  else
    f.title = "Invoice";
  // The line amounts are added up only when no subtotal is stored, so editing lines without
  // updating the stored subtotal does not change the page.
  if (auto s = numeric(rec, "subtotal")) {
    f.subtotal = *s;
  } else {
    double sum = 0;
    if (const Json* lines = record_lines(rec))
      for (const auto& line : *lines)
        if (line.is_object()) sum += _parse_money(member(line, "amount"), 0.0);
    f.subtotal = round_money(sum);
  }
  Json discount_fields = Json{{"discount_type", member(rec, "discount_type")},
                              {"discount_value", member(rec, "discount_value")}};
  auto [type, value] = normalize_discount_fields(discount_fields);
  f.discount_type = type;
  f.discount_value = value;
  f.discount = compute_discount_amount(f.subtotal, type, value);
  // A discount larger than the subtotal gives a taxable amount of zero, not a negative one.
  f.taxable = round_money(std::max(0.0, f.subtotal - f.discount));
  f.tax_rate = numeric(rec, "tax_rate");
  f.tax_amount = numeric(rec, "tax_amount");
  // The rate is applied only when no tax amount is stored, and to the amount after the discount.
  if (!f.tax_amount && f.tax_rate) f.tax_amount = round_money(f.taxable * *f.tax_rate / 100.0);
  f.total = numeric(rec, "total").value_or(0.0);
  // The stored total stands only for a record with neither discount nor tax; otherwise it is
  // rebuilt, so the printed rows add up to the printed total.
  if (f.discount != 0.0 || f.tax_rate || f.tax_amount)
    f.total = round_money(f.taxable + f.tax_amount.value_or(0.0));
  f.paid = numeric(rec, "amount_paid").value_or(0.0);
  f.deposit = numeric(rec, "deposit").value_or(0.0);
  // A stored balance is taken as it is. A computed one stops at zero: a total of 270.00 less
  // 100.00 paid and a 50.00 deposit leaves 120.00, and an overpayment leaves 0.00.
  if (auto b = numeric(rec, "balance_due"))
    f.balance = *b;
  else
    f.balance = round_money(std::max(0.0, f.total - f.paid - f.deposit));
  return f;
}

// Fills the accent `a` and the ink `k` into the sheet. Both go in unescaped, and `a` must be "#"
// with six digits because some rules append two more for transparency: "#fd6c02" in "@A22" becomes
// "#fd6c0222".
std::string style_sheet(const std::string& a, const std::string& k) {
  std::string css = R"CSS(@page{size:letter;margin:0.45in}
*{box-sizing:border-box}
body{margin:24px auto;max-width:760px;padding:0 12px;background:#f4f4f5;color:#111;font:13px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
.sheet{background:#fff;border-radius:12px;box-shadow:0 1px 3px rgba(0,0,0,.08),0 8px 24px rgba(0,0,0,.06);overflow:hidden}
.banner{display:flex;align-items:center;gap:16px;background:@A;color:@K;padding:20px 24px}
.logo-plate{flex:none;background:#fff;border-radius:10px;padding:6px;line-height:0}
.logo{display:block;max-height:64px;max-width:150px}
.shop-name{font-size:22px;font-weight:700;line-height:1.2;overflow-wrap:anywhere}
.tagline{font-size:11px;text-transform:uppercase;letter-spacing:.18em;opacity:.85}
.content{padding:20px 24px 24px}
.title-row{display:flex;justify-content:space-between;align-items:flex-start;gap:16px}
h1{font-size:22px;line-height:1.2;margin:0}
.muted{color:#6b7280}
.pill{flex:none;display:inline-block;padding:3px 12px;border-radius:999px;background:@A22;color:@A;border:1px solid @A55;font-weight:600;font-size:12px;white-space:nowrap}
.meta{display:flex;flex-wrap:wrap;gap:12px 28px;background:#fafafa;border:1px solid #eee;border-radius:10px;padding:14px 16px;margin:16px 0}
.meta-item{min-width:110px;max-width:100%;flex:0 1 auto}
.meta-item.bill{flex:1 1 220px}
.cap{font-size:10px;text-transform:uppercase;letter-spacing:.08em;color:#6b7280}
.val{font-weight:700;overflow-wrap:anywhere}
.sub{font-weight:400;color:#374151;overflow-wrap:anywhere}
table{width:100%;border-collapse:collapse}
.lines{table-layout:fixed}
.lines th{font-size:10px;font-weight:600;text-transform:uppercase;letter-spacing:.06em;color:#6b7280;text-align:left;padding:6px 8px;border-bottom:2px solid @A}
.lines td{padding:8px;border-bottom:1px solid #eee;vertical-align:top;overflow-wrap:anywhere}
.lines .qty{width:56px;text-align:center}
.lines .amt{width:120px;text-align:right;white-space:nowrap}
.lines .empty{text-align:center;color:#6b7280}
.totals{width:280px;max-width:100%;margin:14px 0 0 auto}
.totals td{padding:4px 8px}
.totals .amt{text-align:right;white-space:nowrap}
.totals .grand td{font-size:15px;font-weight:700;border-top:2px solid @A;padding-top:8px}
.totals .strong td{font-weight:700}
.paid-banner{margin-top:16px;padding:12px 14px;border-radius:10px;background:#ecfdf5;border:1px solid #6ee7b7;color:#065f46;font-weight:700}
.pay{margin-top:16px}
.pay a{display:inline-block;background:@A;color:@K;text-decoration:none;font-weight:700;padding:10px 18px;border-radius:8px}
section h2{font-size:12px;font-weight:700;text-transform:uppercase;letter-spacing:.08em;color:#6b7280;margin:20px 0 6px}
section p{margin:0;overflow-wrap:anywhere}
.foot{margin-top:22px;padding-top:12px;border-top:3px solid @A;font-size:12px;color:#374151;overflow-wrap:anywhere}
@media print{body{background:#fff;margin:0;max-width:none;padding:0;font-size:12px;line-height:1.35}.sheet{box-shadow:none;border-radius:0;overflow:visible}a{color:#000;text-decoration:none}.banner,.pay a,.pill,.paid-banner{-webkit-print-color-adjust:exact;print-color-adjust:exact}.banner{padding:12px 18px}.content{padding:12px 0 0}.meta{margin:10px 0;padding:8px 12px;gap:8px 24px}.lines td{padding:3px 8px}.totals{margin-top:8px}.totals td{padding:2px 8px}.pay,.paid-banner{margin-top:12px}section h2{margin:14px 0 4px}.foot{margin-top:16px}tr,.meta,.paid-banner,.totals{break-inside:avoid}}
)CSS";
  std::string out;
  out.reserve(css.size() + 64);
  for (size_t i = 0; i < css.size(); ++i) {
    // Only "@A" and "@K" are markers. "@page" and "@media" pass through because the letter after
    // the sign is lower case, so a new rule must not begin with a capital A or K.
    if (css[i] == '@' && i + 1 < css.size() && (css[i + 1] == 'A' || css[i + 1] == 'K')) {
      out += css[i + 1] == 'A' ? a : k;
      ++i;
    } else {
      out += css[i];
    }
  }
  return out;
}

// Label and amount are inserted as HTML without escaping, so callers pass only fixed words and
// formatted numbers.
std::string row(const std::string& label, const std::string& amount, const char* cls = nullptr) {
  std::string tr = cls ? std::string("<tr class=\"") + cls + "\">" : std::string("<tr>");
  return tr + "<td>" + label + "</td><td class=\"amt\">" + amount + "</td></tr>";
}

// Returns unescaped text; meta_item escapes it. The architectural form needs at least one non-zero
// dimension, otherwise the vehicle text is used. Width 24, height 36 and quantity 2 without a kind
// read "Architectural 24×36 in ×2".
std::string job_line(const Json& rec) {
  const Json& arch = member(rec, "arch_job");
  bool architectural = lower(trim(text_of(rec, "job_mode"))) == "architectural";
  if (architectural && arch.is_object()) {
    auto w = numeric(arch, "width_in");
    auto h = numeric(arch, "height_in");
    if ((w && *w != 0.0) || (h && *h != 0.0)) {
      std::string kind = trim(text_of(arch, "kind"));
      if (kind.empty()) kind = "Architectural";
      // A missing quantity means one piece.
      double qty = numeric(arch, "qty").value_or(1.0);
      return kind + " " + short_number(w.value_or(0.0)) + "×" + short_number(h.value_or(0.0)) +
             " in ×" + short_number(qty);
    }
  }
  return text_of(rec, "vehicle");
}

}  // namespace

std::string document_money(double amount) {
  double v = round_money(amount);
  // Negative zero compares equal to 0.0, so the assignment replaces it with plain zero; an amount
  // of -0.004 would otherwise keep its sign after rounding.
  if (v == 0.0) v = 0.0;  // no "-0.00"
  return fmt::format("${:.2f}", v);
}

std::string render_estimate_document(const Json& rec_in, const DocumentContext& ctx,
                                     bool for_email) {
  // Anything that is not an object is treated as an empty record, so the page still renders, with
  // blank details and no lines.
  const Json rec = rec_in.is_object() ? rec_in : Json::object();
  const InvoiceBranding& b = ctx.branding;
  // The accent goes into the style sheet unescaped, so it is read through _hex_color again here,
  // whatever the caller put in the context.
  const std::string accent = _hex_color(b.accent);
  const std::string ink = _accent_ink(accent);
  Figures f = figures_of(rec);
  std::string id = trim(text_of(rec, "id"));

  std::string h;
  h.reserve(16384);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // A policy in a meta tag does not cover what stands before it, so it has to stay ahead of the
  // style block.
  h += std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + DOCUMENT_CSP +
       "\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>" + (id.empty() ? std::string("Invoice") : esc(id)) + "</title>\n";
  h +=
      "<style>\n" + style_sheet(accent, ink) + "</style>\n</head>\n<body>\n<div class=\"sheet\">\n";

  // Banner.
  h += "<header class=\"banner\">";
  // The result is either a base64 image data URL or empty, which is why it can go into the src
  // attribute without escaping. The e-mail form leaves the image out.
  std::string logo = safe_image_data_url(b.logo_data_url);
  if (!for_email && !logo.empty())
    h += "<span class=\"logo-plate\"><img class=\"logo\" src=\"" + logo + "\" alt=\"" +
         esc(b.shop_name) + "\"></span>";
  h += "<div><div class=\"shop-name\">" + esc(b.shop_name) +
       "</div><div class=\"tagline\">Vellumark</div></div></header>\n";
  h += "<div class=\"content\">\n";

  // Title row.
  h += "<div class=\"title-row\"><div><h1>" + f.title + "</h1><div class=\"muted\">" + esc(id) +
       "</div></div><span class=\"pill\">" + status_label(f.status) + "</span></div>\n";

  // Meta box.
  const Json& contact = member(rec, "contact");
  std::string customer = text_of(rec, "customer");
  // A customer of only blanks counts as missing, and the name is then built from the contact.
  if (trim(customer).empty())
    customer = customer_name(contact.is_object() ? contact : Json::object());
  // Entries are escaped as they are added, because they are joined below with <br> tags that must
  // stay markup.
  std::vector<std::string> sub;
  for (const char* k : {"address", "phone", "email"}) {
    std::string v = trim(text_of(contact, k));
    if (!v.empty()) sub.push_back(esc_lines(v));
  }
  std::string vin = trim(text_of(contact, "vin"));
  if (!vin.empty()) sub.push_back("VIN " + esc(vin));
  h += "<div class=\"meta\">";
  h += "<div class=\"meta-item bill\"><div class=\"cap\">Bill to</div><div class=\"val\">" +
       esc(customer) + "</div>";
  if (!sub.empty()) {
    h += "<div class=\"sub\">";
    for (size_t i = 0; i < sub.size(); ++i) h += (i ? "<br>" : "") + sub[i];
    h += "</div>";
  }
  h += "</div>";
  // Escapes the value itself, so callers pass raw text; escaping beforehand would show entities on
  // the page. The caption is inserted as it is.
  auto meta_item = [&](const char* cap, const std::string& value) {
    h += std::string("<div class=\"meta-item\"><div class=\"cap\">") + cap +
         "</div><div class=\"val\">" + esc(value) + "</div></div>";
  };
  std::string job = job_line(rec);
  if (!trim(job).empty()) meta_item("Vehicle / job", job);
  std::string created = text_of(rec, "created");
  // The first ten characters of an ISO time are its date, so the time of day is dropped.
  if (!created.empty()) meta_item("Date", utf8_prefix(created, 10));
  std::string due = trim(text_of(rec, "due_date"));
  if (!due.empty()) meta_item("Due", utf8_prefix(due, 10));
  std::string tech = trim(text_of(rec, "tech"));
  if (!tech.empty()) meta_item("Tech", tech);
  h += "</div>\n";

  // Lines.
  h += "<table class=\"lines\"><thead><tr><th>Description</th><th class=\"qty\">Qty</th>"
       "<th class=\"amt\">Amount</th></tr></thead><tbody>";
  size_t shown = 0;
  if (const Json* lines = record_lines(rec)) {
    for (const auto& line : *lines) {
      // Entries that are not objects are skipped before counting, so a list holding nothing else
      // still prints "No line items".
      if (!line.is_object()) continue;
      ++shown;
      auto q = numeric(line, "qty");
      // An absent quantity leaves its cell blank, while an amount that cannot be read prints as
      // $0.00, the fallback figures_of also uses when it adds up the lines.
      h += "<tr><td>" + esc_lines(text_of(line, "desc")) + "</td><td class=\"qty\">" +
           (q ? qty_text(*q) : std::string()) + "</td><td class=\"amt\">" +
           document_money(_parse_money(member(line, "amount"), 0.0)) + "</td></tr>";
    }
  }
  if (shown == 0) h += "<tr><td class=\"empty\" colspan=\"3\">No line items</td></tr>";
  h += "</tbody></table>\n";

  // Totals.
  h += "<table class=\"totals\"><tbody>";
  bool has_tax = f.tax_rate.has_value() || f.tax_amount.has_value();
  bool has_discount = f.discount > 0.00001;
  // Without tax or discount the subtotal has no rows between it and the total, so it is left out.
  if (has_tax || has_discount) h += row("Subtotal", document_money(f.subtotal));
  if (has_discount) {
    // A percentage discount of 10 is labelled "Discount (10%)"; other types show the plain word,
    // since their value is not a percentage.
    std::string label = f.discount_type == "percent" && f.discount_value != 0.0
                            ? "Discount (" + short_number(f.discount_value) + "%)"
                            : std::string("Discount");
    // The minus sign is put in front of the formatted positive amount, giving "-$24.00";
    // formatting a negative number would place the sign after the dollar.
    h += row(label, "-" + document_money(f.discount));
  }
  if (has_tax) {
    std::string label =
        f.tax_rate ? "Tax (" + short_number(*f.tax_rate) + "%)" : std::string("Tax");
    h += row(label, document_money(f.tax_amount.value_or(0.0)));
  }
  h += row("Total", document_money(f.total), "grand");
  // The 0.009 limits count anything from one cent up as money and ignore floating-point residue
  // below that.
  if (f.status == "paid" || f.status == "partial" || f.paid > 0.009 || f.deposit > 0.009) {
    if (f.paid > 0.009) h += row("Amount paid", document_money(f.paid));
    if (f.deposit > 0.009) h += row("Deposit", document_money(f.deposit));
    // Status "paid" prints a zero balance even when the record stores another figure.
    if (f.status == "paid" || f.balance <= 0.009)
      h += row("Balance due (paid)", document_money(0.0), "strong");
    else
      h += row("Balance due", document_money(f.balance), "strong");
  }
  h += "</tbody></table>\n";

  // Payment.
  bool paid_in_full = f.status == "paid" || (f.total > 0 && f.balance <= 0.009 && f.paid > 0);
  // Besides the status, a record counts as paid when its total is above zero, a payment is noted
  // and no cent is left open, such as 270.00 paid on 270.00. The banner then takes the place of
  // the payment link.
  if (paid_in_full) {
    std::string method = trim(text_of(rec, "payment_method"));
    h += "<div class=\"paid-banner\">PAID — Paid in full";
    if (!method.empty()) h += " via " + esc(method);
    h += ". Balance due $0.00</div>\n";
  } else {
    // The address is filtered here too, whatever the context holds, and escaped below because
    // query strings often contain "&". hint_html, by contrast, is inserted as it stands and must
    // already be finished HTML.
    std::string url = safe_web_link(ctx.pay.url);
    if (!url.empty())
      h += "<p class=\"pay\"><a href=\"" + html_escape(url) +
           "\" target=\"_blank\" rel=\"noopener noreferrer\">Pay invoice</a></p>\n";
    else if (!for_email && !ctx.pay.hint_html.empty())
      h += ctx.pay.hint_html + "\n";
  }

  // Inspection.
  const Json& insp = member(rec, "inspection");
  if (insp.is_object()) {
    std::string st = trim(text_of(insp, "status"));
    long long photos = static_cast<long long>(numeric(insp, "photo_count").value_or(0.0));
    std::string notes = trim(text_of(insp, "damage_notes"));
    // An inspection object with no status, photo count or notes prints no section at all.
    if (!st.empty() || photos != 0 || !notes.empty()) {
      h += "<section class=\"inspection\"><h2>Vehicle inspection</h2><p>" +
           esc(st.empty() ? std::string("Inspected") : st);
      if (photos > 0) h += " · " + std::to_string(photos) + " photo(s)";
      if (!notes.empty()) h += "<br>" + esc_lines(notes);
      h += "</p></section>\n";
    }
  }

  // Terms.
  std::string terms = text_of(rec, "terms_body");
  // Trimming serves only the emptiness test; the terms print with their own spacing and line
  // breaks.
  if (!trim(terms).empty())
    h += "<section class=\"terms\"><h2>Terms &amp; Conditions</h2><p>" + esc_lines(terms) +
         "</p></section>\n";

  // Footer.
  std::vector<std::string> contact_parts;
  // Blank entries are dropped before joining, so the separator dot only stands between two real
  // values.
  for (const std::string* v : {&b.shop_phone, &b.shop_website, &b.shop_email})
    if (!trim(*v).empty()) contact_parts.push_back(esc(trim(*v)));
  std::string foot;
  if (!contact_parts.empty()) {
    foot += "<div><strong>";
    for (size_t i = 0; i < contact_parts.size(); ++i) foot += (i ? " · " : "") + contact_parts[i];
    foot += "</strong></div>";
  }
  if (!trim(b.shop_address).empty()) foot += "<div>" + esc_lines(trim(b.shop_address)) + "</div>";
  if (!trim(b.invoice_footer).empty())
    foot += "<div>" + esc_lines(trim(b.invoice_footer)) + "</div>";
  // A shop with no contact lines, address or footer text gets no footer element, and so no stray
  // accent line from its border.
  if (!foot.empty()) h += "<footer class=\"foot\">" + foot + "</footer>\n";

  h += "</div>\n</div>\n</body>\n</html>\n";
  return h;
}

std::string estimate_html(const StateLock& lock, const Json& rec, bool for_email,
                          const Json* checkout) {
  // Both calls read shared state, so branding and link belong to the same locked moment; rendering
  // afterwards uses only this context.
  DocumentContext ctx{invoice_branding(lock),
                      resolve_estimate_pay_url(lock, rec, for_email, checkout)};
  return render_estimate_document(rec, ctx, for_email);
}

std::string estimate_email_html(const StateLock& lock, const Json& rec) {
  return estimate_html(lock, rec, true);
}

// Builds a sample record with the shape of a stored one, so it can go through the same rendering.
// The terms come from the current "standard" template.
Json branding_preview_estimate(const StateLock& lock) {
  Json terms = invoice_terms_templates(lock);
  std::string now = now_iso();
  // The subtotal is stored, so it is not added up from the lines: 199.00 and 75.00 must keep
  // matching the 274.00 below. The zero tax rate counts as present, so the sample also shows the
  // subtotal and tax rows.
  return Json{{"id", "EST-PREVIEW"},
              {"status", "draft"},
              {"doc_kind", "estimate"},
              {"created", now},
              {"updated", now},
              {"tech", ""},
              {"customer", "Test"},
              {"contact",
               {{"first", "Test"},
                {"last", ""},
                {"business", ""},
                {"email", "test@example.com"},
                {"phone", ""},
                {"address", ""},
                {"vin", ""}}},
              {"vehicle", "Example vehicle"},
              {"roll_id", "ROLL-001"},
              {"film", "Example film"},
              {"used_ft", 12.5},
              {"remaining_ft", 87.5},
              {"payment_link", ""},
              {"terms_template", "standard"},
              {"terms_body", as_text(member(member(terms, "standard"), "body"))},
              {"line_items",
               {{{"desc", "Window tint — example"}, {"amount", 199.0}},
                {{"desc", "Install labor (example)"}, {"amount", 75.0}}}},
              {"discount_type", ""},
              {"discount_value", 0},
              {"discount", 0},
              {"discount_cents", 0},
              {"subtotal", 274.0},
              {"tax_rate", 0},
              {"tax_amount", 0},
              {"total", 274.0},
              {"due_date", now.substr(0, 10)}};
}

}  // namespace vm
