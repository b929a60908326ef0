// The shop logo (upload checks, the one file kept, its real type), the maker's mark, the
// branding update of a settings save, and the payment link rules.
#include "invoices/branding.h"

#include <gtest/gtest.h>

#include <string>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "invoices/payment_links.h"
#include "invoices_fixture.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// A real 1×1 PNG.
const std::string PNG_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
std::string png() { return base64_decode(PNG_B64); }
// The filler after the signature lifts the image above the minimum logo size. The explicit length
// keeps exactly four signature bytes.
std::string jpeg() { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j'); }
std::string gif() { return "GIF89a" + std::string(60, 'g'); }
// RIFF is followed by a four-byte size and then the WEBP mark, so the type can only be told by
// looking past the first four bytes. The size is built separately because a zero byte would end a
// plain literal.
std::string webp() { return "RIFF" + std::string(4, '\0') + "WEBPVP8 " + std::string(60, 'w'); }
std::string url(const std::string& type, const std::string& bytes) {
  return "data:image/" + type + ";base64," + base64_encode(bytes);
}

class Branding : public InvoicesFixture {
 protected:
  // Tries the upload and returns the refusal message, or an empty string when it was accepted. An
  // accepted logo is really stored, so callers can inspect the folder afterwards.
  std::string refusal(const std::string& data_url) {
    try {
      save_invoice_logo_data_url(lock_, data_url);
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> logo_files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(BRAND_DIR(), ec))
      out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to compare reliably.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Branding, UploadRefusals) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  // The header type is checked before the size: the tiny BMP gets the type message, not the one
  // about being too small. The oversized PNG is 8 + 700001 bytes. The mislabelled files are padded
  // so that their content, not their length, gets them refused.
  struct Case {
    std::string data_url;
    const char* message;
  } cases[] = {
      {"https://example.com/logo.png", "Logo must be an image."},
      {"data:text/html;base64,PGgxPg==", "Logo must be an image."},
      {"data:image/png;base64,", "Logo data is empty."},
      {"data:image/png", "Logo data is empty."},
      {url("svg+xml", svg), "Use a PNG, JPEG, WebP, or GIF logo."},
      {"data:image/bmp;base64,Qk0=", "Use a PNG, JPEG, WebP, or GIF logo."},
      {"data:image/png;base64,!!!!", "Could not read logo image."},
      {url("png", std::string("\x89PNG\r\n\x1a\n", 8) + "short"), "Logo file is too small."},
      {url("png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(700001, 'p')),
       "Logo is too large (keep under ~700 KB)."},
      // The bytes must be the type the header names.
      {url("png", svg + std::string(40, ' ')), "Use a PNG, JPEG, WebP, or GIF logo."},
      {url("png", jpeg()), "Use a PNG, JPEG, WebP, or GIF logo."},
      {url("gif", "<html><body onload=alert(1)>" + std::string(40, 'x')),
       "Use a PNG, JPEG, WebP, or GIF logo."},
  };
  // Only the start of each URL is printed, as the oversized one runs to over 900,000 characters.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.data_url), c.message) << c.data_url.substr(0, 40);
  // No refusal may leave a file behind, not even a partial one.
  EXPECT_TRUE(logo_files().empty());
}

TEST_F(Branding, OneLogoFileOfTheRightType) {
  // Both jpeg and jpg in the header end up as logo.jpg with the type image/jpeg.
  struct Case {
    std::string type, bytes, file, mime;
  } cases[] = {
      {"png", png(), "logo.png", "image/png"},   {"jpeg", jpeg(), "logo.jpg", "image/jpeg"},
      {"jpg", jpeg(), "logo.jpg", "image/jpeg"}, {"webp", webp(), "logo.webp", "image/webp"},
      {"gif", gif(), "logo.gif", "image/gif"},
  };
  for (const auto& c : cases) {
    // Lenient base64: line breaks inside the data are skipped.
    std::string data = url(c.type, c.bytes);
    data.insert(data.size() - 4, "\n");
    EXPECT_EQ(refusal(data), "") << c.type;
    // The folder is not emptied between cases, so a single name here proves that saving removed
    // the logo stored before under another extension.
    EXPECT_EQ(logo_files(), std::vector<std::string>{c.file}) << c.type;
    auto logo = read_invoice_logo(lock_);
    ASSERT_TRUE(logo) << c.type;
    EXPECT_EQ(logo->mime, c.mime);
    EXPECT_EQ(logo->bytes, c.bytes);
    // The URL is built anew from the stored bytes and detected type, so the line break is gone and
    // a jpg upload comes back as image/jpeg.
    EXPECT_EQ(invoice_logo_data_url(lock_), "data:" + c.mime + ";base64," + base64_encode(c.bytes));
  }
  clear_invoice_logo(lock_);
  EXPECT_TRUE(logo_files().empty());
  EXPECT_FALSE(read_invoice_logo(lock_));
}

TEST_F(Branding, AStoredLogoIsServedAsWhatItsBytesAre) {
  // A file placed by hand: named .png, holding a GIF; another holding a web page.
  write_file(BRAND_DIR() / "logo.png", gif());
  // The reader takes the type from the bytes; the .png name only helps to find the file.
  auto logo = read_invoice_logo(lock_);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->mime, "image/gif");
  // Padded to 65 bytes, more than the 64 of jpeg(), which is accepted, so length alone does not
  // explain the refusal.
  write_file(BRAND_DIR() / "logo.png", "<script>alert(1)</script>" + std::string(40, ' '));
  EXPECT_FALSE(read_invoice_logo(lock_));
  EXPECT_EQ(invoice_branding(lock_).has_logo, false);
  // An empty logo.png gives way to the next name.
  write_file(BRAND_DIR() / "logo.png", "");
  write_file(BRAND_DIR() / "logo.jpeg", jpeg());
  ASSERT_TRUE(read_invoice_logo(lock_));
  // The path tells which candidate was used, since several names can exist side by side when files
  // are placed by hand.
  EXPECT_EQ(read_invoice_logo(lock_)->path.filename(), "logo.jpeg");
}

TEST_F(Branding, MakersMarkWhenTheShopHasNoLogo) {
  // With neither a shop logo nor a mark in the assets folder the result is an empty string, not an
  // error.
  EXPECT_EQ(invoice_display_logo_data_url(lock_), "");
  write_file(root_ / "assets" / "Vellumark-Corvanta-icon-1024.png", png());
  EXPECT_EQ(invoice_display_logo_data_url(lock_), "data:image/png;base64," + PNG_B64);
  // The 512 mark wins over the 1024 one, unless it is too large to use.
  write_file(root_ / "assets" / "Vellumark-Corvanta-icon-512.png",
             std::string("\x89PNG\r\n\x1a\n", 8) + std::string(MARK_MAX_BYTES, 'p'));
  // The 512 file holds the 8 signature bytes plus MARK_MAX_BYTES, eight over the limit, so the
  // choice falls to the 1024 one.
  EXPECT_EQ(corvanta_logo_path(lock_)->filename(), "Vellumark-Corvanta-icon-1024.png");
  // The logo URL is filled with the mark although has_logo is false, so code that needs to know
  // whether the shop has its own logo must test has_logo and not the URL.
  InvoiceBranding b = invoice_branding(lock_);
  EXPECT_FALSE(b.has_logo);
  EXPECT_EQ(b.accent, CORVANTA_ACCENT);
  EXPECT_EQ(b.logo_data_url, "data:image/png;base64," + PNG_B64);
  // A stored shop logo switches the image, the brand mode and the accent together.
  save_invoice_logo_data_url(lock_, url("gif", gif()));
  b = invoice_branding(lock_);
  EXPECT_TRUE(b.has_logo);
  EXPECT_EQ(b.to_json()["brand_mode"], "shop");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(b.logo_data_url.rfind("data:image/gif;base64,", 0), 0u);
  EXPECT_EQ(b.accent, "#c2410c");  // the settings default
}

TEST_F(Branding, SettingsSaveUpdate) {
  // A copy of the settings that the calls below change in place. The logo is not held in it: that
  // goes straight to the brand folder.
  Json record = shop_settings(lock_).doc();
  apply_invoice_branding_payload(lock_, record,
                                 Json{{"business_name", "  Glass Co  "},
                                      {"accent_color", "#ABC"},
                                      {"shop_phone", nullptr},
                                      {"invoice_footer", " Thanks "},
                                      {"invoice_logo", url("png", png())}});
  // business_name and accent_color are stored under shop_name and invoice_accent. Text is trimmed,
  // the short colour #ABC is expanded to #aabbcc, and a null becomes an empty string.
  EXPECT_EQ(record["shop_name"], "Glass Co");
  EXPECT_EQ(record["invoice_accent"], "#aabbcc");
  EXPECT_EQ(record["shop_phone"], "");
  EXPECT_EQ(record["invoice_footer"], "Thanks");
  EXPECT_EQ(logo_files(), std::vector<std::string>{"logo.png"});
  // The stated key wins over its other name; a bad colour stores the maker's accent.
  apply_invoice_branding_payload(lock_, record,
                                 Json{{"shop_name", "A"},
                                      {"business_name", "B"},
                                      {"invoice_accent", "bad"},
                                      {"accent_color", "#123456"}});
  EXPECT_EQ(record["shop_name"], "A");
  // The bad value does not fall through to the valid #123456 under the other key.
  EXPECT_EQ(record["invoice_accent"], CORVANTA_ACCENT);
  // Clearing comes first, then a new logo; a refused logo leaves the earlier changes.
  apply_invoice_branding_payload(lock_, record, Json{{"invoice_logo_clear", true}});
  EXPECT_TRUE(logo_files().empty());
  // The record is changed in place with no rollback, so a caller that catches this error holds a
  // partly updated record.
  EXPECT_THROW(
      apply_invoice_branding_payload(
          lock_, record, Json{{"shop_name", "C"}, {"invoice_logo", url("svg+xml", "<svg/>")}}),
      UserError);
  EXPECT_EQ(record["shop_name"], "C");
  apply_invoice_branding_payload(lock_, record, Json{{"invoice_logo_clear", "false"}});
  // Keys absent from the payload leave their fields untouched.
  EXPECT_EQ(record["shop_name"], "C");
}

TEST(PaymentLinks, Validation) {
  // Blank input is valid and means no link. A missing scheme becomes https, while a typed one
  // keeps its spelling. Spaces, quotes, a user name before the host or a missing host are refused.
  // The software's own billing link is caught without a scheme, with a query added, or when its
  // lower-cased id sits in another site's query.
  struct Case {
    const char* typed;
    bool ok;
    const char* link;
    const char* error;
  } cases[] = {
      {"", true, "", ""},
      {"   ", true, "", ""},
      {"buy.stripe.com/shop123", true, "https://buy.stripe.com/shop123", ""},
      {" https://pay.example.com/x?y=1 ", true, "https://pay.example.com/x?y=1", ""},
      {"HTTP://pay.example.com:8443/x", true, "HTTP://pay.example.com:8443/x", ""},
      {"ftp://files.example.com/pay", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"javascript:alert(1)", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"data:text/html,<script>alert(1)</script>", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"javascript://%0aalert(1)", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"https://pay.example.com/a b", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"https://pay.example.com/\"onmouseover=\"x", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"https://user@evil.example/", false, "",
       "Payment link must be an https URL from your Stripe account."},
      {"https://", false, "", "Payment link must be an https URL from your Stripe account."},
      {"https://buy.stripe.com/9AQ3cf5Wn1Lk0Vq7ss", false, "", SOFTWARE_BILLING_LINK_MESSAGE},
      {"buy.stripe.com/9AQ3cf5Wn1Lk0Vq7ss", false, "", SOFTWARE_BILLING_LINK_MESSAGE},
      {"https://buy.stripe.com/9AQ3cf5Wn1Lk0Vq7ss/?ref=x#y", false, "",
       SOFTWARE_BILLING_LINK_MESSAGE},
      {"https://other.example/r?to=9aq3cf5wn1lk0vq7ss", false, "", SOFTWARE_BILLING_LINK_MESSAGE},
  };
  for (const auto& c : cases) {
    PaymentLinkCheck r = validate_shop_job_payment_link(c.typed);
    EXPECT_EQ(r.ok, c.ok) << c.typed;
    EXPECT_EQ(r.link, c.link) << c.typed;
    EXPECT_EQ(r.error, c.error) << c.typed;
  }
  EXPECT_FALSE(is_software_billing_url(""));
  // The core form adds the scheme, lower-cases the link and drops the query, the fragment and the
  // trailing slash, so different spellings of one link compare equal.
  EXPECT_EQ(payment_link_core("Buy.Stripe.com/ABC/?q=1#f"), "https://buy.stripe.com/abc");
}

TEST_F(Branding, PayLinkOfADocument) {
  // A reference to the live settings, so each set() below affects the next resolve call.
  ShopSettings& s = shop_settings(lock_);
  // The last argument decides whether a missing link is explained: false returns the hint as HTML,
  // true leaves it empty.
  PayLink p = resolve_estimate_pay_url(lock_, Json::object(), false);
  EXPECT_EQ(p.url, "");
  EXPECT_EQ(p.hint_html,
            "<p class=\"pay-missing muted\" style=\"margin-top:14px;font-size:12px\">Add your shop "
            "Stripe secret key in Admin (INVOICE PAYMENT)</p>");
  EXPECT_EQ(resolve_estimate_pay_url(lock_, Json::object(), true).hint_html, "");
  s.set("payment_link", "pay.example.com/shop");
  // The setting was stored without a scheme and comes back with https, so the link rules are
  // applied when it is read, not only when it is saved.
  p = resolve_estimate_pay_url(lock_, Json::object(), true);
  EXPECT_EQ(p.url, "https://pay.example.com/shop");
  EXPECT_EQ(p.source, "payment_link");
  // A link the rules refuse is never used, even when it sits in the settings file.
  s.set("payment_link", "javascript:alert(document.cookie)");
  EXPECT_EQ(resolve_estimate_pay_url(lock_, Json::object(), false).url, "");
  // The direct getter applies the same rules and gives an empty string for a refused link.
  EXPECT_EQ(shop_job_payment_link(lock_), "");
}

}  // namespace
}  // namespace vm::testing
