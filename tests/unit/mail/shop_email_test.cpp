/*
 * Checks sending from the shop's mailbox as far as it goes without a network, and the making of
 * PDFs from HTML files. The mail tests cover how server errors are reworded, which messages are
 * refused before connecting, and which hosts count as this computer. The PDF tests check the
 * browser's command line and then hide every browser, so that the fallback or its error shows.
 */
#include "mail/shop_email.h"

#include <gtest/gtest.h>

#include "app_shell/errors.h"
#include "mail/pdf.h"
#include "mail/smtp.h"
#include "core/process.h"

#include <unistd.h>

namespace vm {
namespace {

TEST(GmailClassification, RefusalsOfAnAccountPasswordGetTheAppPasswordAdvice) {
  struct Case {
    const char* error;
    bool gmail;
  };
  // A 535 alone isn't enough for the Gmail advice, as the last case shows; the wording of the
  // error has to point to it. Only that advice carries a code, and other errors keep their text.
  for (const Case& c : {Case{"Login denied: 535 5.7.8 Username and Password not accepted", true},
                        Case{"534-5.7.9 Application-specific password required", true},
                        Case{"InvalidSecondFactor", true},
                        Case{"Couldn't connect to server", false},
                        Case{"Login denied: 535 Authentication failed", false}}) {
    Json r = classify_gmail_smtp_error(c.error, "hunter2");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r.contains("code"), c.gmail) << c.error;
    if (!c.gmail) {
      EXPECT_EQ(r["error"], c.error);
    }
  }
  // Server errors may repeat the password, so each occurrence of it is masked before the text is
  // shown.
  Json masked = classify_gmail_smtp_error("bad login for hunter2 (hunter2)", "hunter2");
  EXPECT_EQ(masked["error"], "bad login for *** (***)");
}

// Complete settings for password sign-in, from which the tests change one thing at a time. Names
// under .invalid are reserved and never resolve, so no real server can be reached.
Json configured() {
  return Json{{"smtp_host", "mail.example.invalid"}, {"smtp_port", 587},
              {"smtp_security", "starttls"},        {"smtp_user", "shop@example.com"},
              {"smtp_password", "pass word"},       {"smtp_from_email", "shop@example.com"},
              {"smtp_auth_mode", "password"}};
}

// Refusals come in two forms: missing settings or a missing recipient are reported in the
// SendResult, while a header value that would add lines or recipients throws UserError.
TEST(ShopEmail, RefusalsBeforeAnyConnection) {
  MailTransportSetup setup;
  OutgoingMail mail{"ana@example.com", "Hi", "text", "", {}, {}};
  SendResult r = send_shop_email(Json::object(), mail, setup);
  EXPECT_EQ(r.code, "email_not_connected");
  EXPECT_EQ(r.error, "Shop email is not connected. Connect SMTP in Admin.");
  r = send_shop_email(configured(), OutgoingMail{" ", "Hi", "t", "", {}, {}}, setup);
  EXPECT_EQ(r.error, "Need an email To: address to send.");
  // Header injection fails the request itself.
  EXPECT_THROW(send_shop_email(configured(), OutgoingMail{"a@x.com\r\nBcc: e@x.com", "Hi", "t", "", {}, {}}, setup),
               UserError);
  EXPECT_THROW(send_shop_email(configured(), OutgoingMail{"a@x.com", "Hi\nBcc: e@x.com", "t", "", {}, {}}, setup),
               UserError);
  EXPECT_THROW(send_shop_email(configured(), OutgoingMail{"a@x.com, e@x.com", "Hi", "t", "", {}, {}}, setup),
               UserError);
  // No password over an unencrypted connection to another computer.
  Json s = configured();
  s["smtp_security"] = "none";
  r = send_shop_email(s, mail, setup);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("not encrypted"), std::string::npos);
  // The message explains the refusal without showing the password.
  EXPECT_EQ(r.error.find("pass word"), std::string::npos);
  // Google mode without a refresh token: sign in again.
  s = configured();
  s["smtp_auth_mode"] = "xoauth2";
  s["google_oauth_access_token"] = "old";
  // An expiry of 1 lies far in the past, so the stored access token can't be used, and without a
  // refresh token no new one can be fetched.
  s["google_oauth_token_expiry"] = 1;
  r = send_shop_email(s, mail, setup);
  EXPECT_EQ(r.code, "google_reauth_required");
  EXPECT_EQ(r.error, "Google sign-in expired. Sign in with Google again.");
}

TEST(ShopEmail, LoopbackHosts) {
  // Any address starting with 127 counts, as do ::1 with or without brackets and localhost in any
  // case, with outer spaces ignored.
  for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]", " LOCALHOST "})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"128.0.0.1", "127.0.0.1.example.com", "10.0.0.1", "mail.example.com",
                        "127.0.0.256", "", "localhost.example.com"})
    EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(PdfMaker, BrowserArgumentsAndFileUrls) {
  // The last argument turns the sandbox off. Chromium won't start as root with its sandbox on, so
  // the flag appears only when asked for.
  auto argv = pdf_browser_argv("/usr/bin/chromium", "/d/X.pdf", "file:///d/X.html", "/tmp/p", false);
  EXPECT_EQ(argv.front(), "/usr/bin/chromium");
  EXPECT_EQ(argv[1], "--headless=new");
  EXPECT_EQ(argv.back(), "file:///d/X.html");
  EXPECT_EQ(argv[argv.size() - 2], "--print-to-pdf=/d/X.pdf");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--user-data-dir=/tmp/p"), argv.end());
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--no-sandbox"), argv.end());
  auto root = pdf_browser_argv("/usr/bin/chromium", "/d/X.pdf", "file:///d/X.html", "/tmp/p", true);
  EXPECT_NE(std::find(root.begin(), root.end(), "--no-sandbox"), root.end());
  // An unescaped # would start a fragment, and the browser would look for a file named EST-1.
  EXPECT_EQ(file_url_of("/data/My Shop/EST-1#2.html"), "file:///data/My%20Shop/EST-1%232.html");
}

TEST(PdfMaker, MissingHtmlAndWithoutABrowser) {
  PdfResult r = html_file_to_pdf("/nonexistent/X.html", "/tmp/X.pdf");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "HTML file missing for PDF.");
  // The empty entry after the colon must not add a candidate either.
  EXPECT_TRUE(pdf_browser_candidates("/nonexistent:").empty());

  // The process id keeps test runs at the same time out of each other's folder.
  std::string dir = ::testing::TempDir() + "/vm-pdf-none-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string html = dir + "/X.html";
  FILE* f = std::fopen(html.c_str(), "w");
  // A bad byte (0xFF) in the text is replaced, not fatal.
  std::fputs("<html><head><style>p{color:#333}</style></head><body><h1>EST-20250301-090000</h1>"
             "<p>Windshield strip \xFF $75.00</p></body></html>", f);
  // Closing writes out the buffered text, which the converter would otherwise not see.
  std::fclose(f);
  const char* old = std::getenv("PATH");
  // A copy is needed, because the pointer from getenv may no longer hold after setenv.
  std::string saved = old ? old : "";
  setenv("PATH", "/nonexistent", 1);
  // The out folder doesn't exist yet, so a success also shows that the converter creates it.
  PdfResult none = html_file_to_pdf(html, dir + "/out/X.pdf");
  // PATH comes back before the checks, since pdftotext below is found through it.
  setenv("PATH", saved.c_str(), 1);
  if (pdf_fallback_available()) {
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.method, "mupdf");
    EXPECT_GT(none.bytes, 0u);
    std::string text = run_process({"pdftotext", dir + "/out/X.pdf", "-"}).out;
    EXPECT_NE(text.find("EST-20250301-090000"), std::string::npos) << text;
    EXPECT_NE(text.find("Windshield strip"), std::string::npos) << text;
  } else {
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "PDF generation failed");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vm
