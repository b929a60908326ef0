// E-mailing documents and the test message through the real SMTP peer (scripts/peers/smtp:
// VM_SMTP_*), and Google sign-in through the OAuth stand-in (scripts/peers/oauth: VM_OAUTH_*),
// whose tokens the SMTP peer accepts for XOAUTH2.
#include "api_harness.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/crypto.h"
#include "core/http_client.h"
#include "core/process.h"
#include "core/text.h"
#include "mail/pdf.h"
#include "mail/smtp.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// getenv gives null for an unset variable, and a std::string must not be built from null. Unset
// and empty both come back as an empty string, so callers need only test empty().
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Joins the lower-cased test name and the process id: DownloadPdf in process 4321 gives
// "downloadpdf-4321". The peers keep what they receive from several tests and runs, so addresses
// built on this tag keep one test's mail apart from another's. Call it only while a test runs,
// because current_test_info() is null otherwise.
std::string test_tag() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return lower(name) + "-" + std::to_string(::getpid());
}

// The messages the SMTP peer saved for `address` (envelope recipient), oldest first.
std::vector<Json> messages_to(const std::string& address) {
  // The file name is kept beside each message because directory iteration has no set order.
  // Sorting by name gives the oldest first, as long as the peer's names sort by time.
  std::vector<std::pair<std::string, Json>> found;
  fs::path dir = env_or("VM_SMTP_MESSAGES");
  std::error_code ec;
  // With the error_code overload, a directory that cannot be opened gives an empty range instead
  // of an exception, so the caller simply sees no messages.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // The extension must be exactly .json, which also leaves out the plain-auth.jsonl log kept in
    // the same directory.
    if (name.empty() || name[0] == '.' || e.path().extension() != ".json") continue;
    auto j = parse_json(read_text(e.path()));
    if (!j) continue;
    // Matching uses the envelope and not the To header, so a blind copy would be found as well. An
    // address listed twice in one envelope yields the message twice, which makes the callers'
    // checks for a size of 1 stricter.
    for (const auto& to : (*j)["envelope"]["to"])
      if (to == address) found.emplace_back(name, *j);
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<Json> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Whether the plain face (no STARTTLS) saw an AUTH attempt for `user`.
bool plain_auth_seen(const std::string& user) {
  // The user is searched for with its JSON quotes, so a longer address that merely contains this
  // one does not match.
  std::string log = read_text(fs::path(env_or("VM_SMTP_MESSAGES")) / "plain-auth.jsonl");
  return log.find("\"" + user + "\"") != std::string::npos;
}

// Turns the PDF into plain text by writing it to a file and running pdftotext, where "-" sends the
// result to standard output. The file name is fixed, so a second call with the same directory
// replaces the first PDF. It needs pdftotext on the PATH.
std::string pdf_text(const std::string& bytes, const fs::path& dir) {
  fs::path pdf = dir / "attachment.pdf";
  write_text(pdf, bytes);
  return run_process({"pdftotext", "-layout", pdf.string(), "-"}, {}).out;
}

// Gives each test one open invoice of $75.00 and a settings file aimed at the SMTP peer, both
// written straight to disk. Derived fixtures replace mail_settings() or extend prepare(). Tests
// judge a send from three sides: the HTTP reply, the record read back by stored(), and the mail
// the peer saved, read by messages_to().
class MailApi : public ApiTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp that calls this one carries on
    // afterwards unless it checks IsSkipped().
    if (env_or("VM_SMTP_HOST").empty()) GTEST_SKIP() << "VM_SMTP_HOST is not set (scripts/peers/smtp)";
    tag_ = test_tag();
    // Must be filled before ApiTest::SetUp() runs, because prepare() writes this address into the
    // stored invoice.
    customer_ = "ana-" + tag_ + "@example.com";
    ApiTest::SetUp();
  }
  // Virtual so that a derived fixture can start from a different mailbox, such as one with no SMTP
  // host yet.
  virtual Json mail_settings() {
    return Json{{"smtp_host", "127.0.0.1"},
                {"smtp_port", std::stoi(env_or("VM_SMTP_STARTTLS_PORT"))},
                {"smtp_security", "starttls"},
                {"smtp_user", env_or("VM_SMTP_USER")},
                {"smtp_password", env_or("VM_SMTP_PASSWORD")},
                {"smtp_from_email", env_or("VM_SMTP_USER")},
                {"smtp_from_name", "Tint Shop"},
                {"smtp_auth_mode", "password"}};
  }
  void prepare() override {
    // A PEM bundle may hold several certificates one after another, so joining the texts lets one
    // trust file cover both the SMTP and the OAuth peer.
    std::string trust = read_text(env_or("VM_SMTP_CERT"));
    if (!env_or("VM_OAUTH_CA").empty()) trust += read_text(env_or("VM_OAUTH_CA"));
    write_text(root_ / "cacert.pem", trust);
    write_text(data_ / "settings.json", dump_store(mail_settings()));
    // The extra braces around the line item matter: they make line_items an array holding one
    // object, where one pair fewer would make it the object itself.
    Json rec = {{"id", id_},
                {"status", "open"},
                {"doc_kind", "invoice"},
                {"created", "2025-03-01T09:00:00+00:00"},
                {"customer", "Ana Diaz"},
                {"vehicle", "2021 Ford F-150"},
                {"contact", {{"first", "Ana"}, {"last", "Diaz"}, {"email", customer_}}},
                {"line_items", {{{"desc", "Windshield strip"}, {"amount", 75.0}}}},
                {"total", 75.0}};
    write_text(data_ / "estimates" / (id_ + ".json"), dump_store(rec));
  }
  // Reads the record from disk rather than through the API, so the tests see what was really
  // saved. Text that does not parse becomes a null value, and the comparisons on it then fail
  // normally.
  Json stored() { return parse_json(read_text(data_ / "estimates" / (id_ + ".json"))).value_or(Json()); }
  // Rewrites the whole file with one key changed and leaves the other settings as they were. It
  // touches only the disk, so tests call start() afterwards to run with the new value.
  void set_setting(const std::string& key, Json value) {
    Json s = parse_json(read_text(data_ / "settings.json")).value_or(Json::object());
    s[key] = std::move(value);
    write_text(data_ / "settings.json", dump_store(s));
  }

  std::string tag_, customer_;
  std::string id_ = "EST-20250301-090000";
};

// Follows one send from the reply to the saved record and then to the message the peer received,
// including the text inside the attached PDF.
TEST_F(MailApi, SendsTheInvoiceWithTextHtmlAndItsPdfOverStartTls) {
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], true) << r.body;
  EXPECT_EQ(j["sent"], true);
  EXPECT_EQ(j["message"], "Invoice sent to " + customer_);
  EXPECT_EQ(j["from"], env_or("VM_SMTP_USER"));
  EXPECT_EQ(j["pdf_attached"], true) << r.body;
  EXPECT_EQ(j["estimate"]["status"], "sent");
  EXPECT_EQ(j["invoice"]["status"], "sent");
  EXPECT_EQ(stored()["status"], "sent");
  // The standard subject says "estimate" even though this record's doc_kind is invoice, while the
  // reply's message says "Invoice". The total 75.0 is shown with two decimals.
  EXPECT_EQ(stored()["email_subject"], "Tint estimate " + id_ + " — $75.00");
  EXPECT_TRUE(fs::is_regular_file(data_ / "estimates" / (id_ + ".pdf")));
  // The mailbox password must not appear anywhere in the reply, so the raw body is searched
  // instead of single fields.
  EXPECT_EQ(r.body.find(env_or("VM_SMTP_PASSWORD")), std::string::npos);

  std::vector<Json> got = messages_to(customer_);
  // An ASSERT and not an EXPECT, because got[0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(got.size(), 1u);
  const Json& m = got[0];
  EXPECT_EQ(m["face"], "starttls");
  EXPECT_EQ(m["secure"], true);
  EXPECT_EQ(m["auth"]["user"], env_or("VM_SMTP_USER"));
  EXPECT_EQ(m["subject"], "Tint estimate " + id_ + " — $75.00");
  EXPECT_EQ(m["from_value"][0]["name"], "Tint Shop");
  EXPECT_EQ(m["from_value"][0]["address"], env_or("VM_SMTP_USER"));
  EXPECT_EQ(m["to"], customer_);
  EXPECT_EQ(m["content_type"], "multipart/mixed");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this greeting.
  EXPECT_EQ(m["text"].get<std::string>().rfind("Hi Ana Diaz,\n\nYour tint estimate is $75.00 for 2021 Ford F-150.", 0), 0u)
      << m["text"];
  EXPECT_NE(m["html"].get<std::string>().find("Windshield strip"), std::string::npos);
  ASSERT_EQ(m["attachments"].size(), 1u);
  const Json& a = m["attachments"][0];
  EXPECT_EQ(a["filename"], id_ + ".pdf");
  EXPECT_EQ(a["content_type"], "application/pdf");
  // The PDF is checked by its extracted text, because text inside a PDF is usually compressed and
  // a search of the raw bytes could miss it.
  std::string text = pdf_text(base64_decode(a["content_base64"].get<std::string>()), tmp_);
  EXPECT_NE(text.find(id_), std::string::npos) << text;
  EXPECT_NE(text.find("Windshield strip"), std::string::npos) << text;
  EXPECT_NE(text.find("75.00"), std::string::npos) << text;
}

// Covers the port that speaks TLS from the first byte, as opposed to upgrading with STARTTLS. The
// sender name is cleared as well, to see the From header without one.
TEST_F(MailApi, TestMessageOverImplicitTls) {
  set_setting("smtp_security", "ssl");
  set_setting("smtp_port", std::stoi(env_or("VM_SMTP_TLS_PORT")));
  set_setting("smtp_from_name", "");
  start();
  HttpResult r = post("/api/email/test", Json{{"to", customer_}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["to"], customer_);
  // The reply carries the settings with the password blanked, although one is stored and was just
  // used to log in.
  EXPECT_EQ(r.json()["settings"]["smtp_password"], "");
  std::vector<Json> got = messages_to(customer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["face"], "tls");
  EXPECT_EQ(got[0]["subject"], "Vellumark test");
  EXPECT_EQ(got[0]["from"], env_or("VM_SMTP_USER"));  // no sender name: the bare address
  EXPECT_EQ(got[0]["html"], "");  // no HTML alternative
  EXPECT_EQ(trim(got[0]["text"].get<std::string>()),
            "Shop email is connected on this computer. This message was sent from Vellumark — not cloud mail.");
  EXPECT_TRUE(got[0]["attachments"].empty());
}

// The SMTP client itself, each password mechanism on each secure face of the peer.
TEST_F(MailApi, PlainAndLoginOverStartTlsAndImplicitTls) {
  // Each row pairs a login mechanism with a kind of security and names the variable that holds the
  // matching port. The port has to suit the security, since a STARTTLS port does not begin with a
  // TLS handshake.
  struct Case {
    const char* mechanism;
    const char* security;
    const char* port_env;
  };
  int n = 0;
  for (const Case& c : {Case{"PLAIN", "starttls", "VM_SMTP_STARTTLS_PORT"},
                        Case{"LOGIN", "starttls", "VM_SMTP_STARTTLS_PORT"},
                        Case{"PLAIN", "ssl", "VM_SMTP_TLS_PORT"},
                        Case{"LOGIN", "ssl", "VM_SMTP_TLS_PORT"}}) {
    SmtpConnection conn;
    conn.host = "127.0.0.1";
    conn.port = std::stoi(env_or(c.port_env));
    conn.security = c.security;
    conn.user = env_or("VM_SMTP_USER");
    conn.password = env_or("VM_SMTP_PASSWORD");
    conn.mechanism = c.mechanism;
    conn.trust_file = root_ / "cacert.pem";
    // Every case gets its own recipient, from "m0-" to "m3-" before the customer address. The four
    // messages land in one directory, and this is what lets each case expect exactly one.
    const std::string to = "m" + std::to_string(n++) + "-" + customer_;
    SmtpOutcome out = smtp_submit(conn, env_or("VM_SMTP_USER"), to,
                                  "From: " + env_or("VM_SMTP_USER") + "\r\nTo: " + to +
                                      "\r\nSubject: mechanism\r\n\r\nhello\r\n");
    ASSERT_TRUE(out.ok) << c.mechanism << " " << c.security << ": " << out.error;
    std::vector<Json> got = messages_to(to);
    ASSERT_EQ(got.size(), 1u);
    // The peer records the mechanism it was actually offered, so a client that quietly chose
    // another would fail here.
    EXPECT_EQ(got[0]["auth"]["method"], c.mechanism);
    EXPECT_EQ(got[0]["secure"], true);
  }
  // A certificate the trust file does not hold is refused, whatever the mechanism.
  SmtpConnection untrusted;
  // Host, port and credentials are the ones that worked above, which leaves the trust file as the
  // reason for the refusal.
  untrusted.host = "127.0.0.1";
  untrusted.port = std::stoi(env_or("VM_SMTP_TLS_PORT"));
  untrusted.security = "ssl";
  untrusted.user = env_or("VM_SMTP_USER");
  untrusted.password = env_or("VM_SMTP_PASSWORD");
  // The file must be a real bundle that lacks the SMTP peer's certificate; a missing file could
  // fail for another reason. The OAuth peer's CA serves when there is one, and otherwise the
  // system's bundle does.
  write_text(tmp_ / "other-ca.pem", read_text(env_or("VM_OAUTH_CA").empty() ? "/etc/ssl/certs/ca-certificates.crt" : env_or("VM_OAUTH_CA")));
  untrusted.trust_file = tmp_ / "other-ca.pem";
  SmtpOutcome refused = smtp_submit(untrusted, env_or("VM_SMTP_USER"), customer_, "Subject: x\r\n\r\nx\r\n");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.find(env_or("VM_SMTP_PASSWORD")), std::string::npos);
  // The loop wrote only to the prefixed addresses, so any message for the bare customer address
  // would have come from the refused connection.
  EXPECT_TRUE(messages_to(customer_).empty());
}

TEST_F(MailApi, StartTlsRequiredAndNotOfferedSendsNothing) {
  // A user name unique to this test, so that plain_auth_seen() cannot match a login left in the
  // log by another test or run.
  const std::string user = "refused-" + tag_ + "@vellumark.test";
  // Only the port changes; smtp_security stays "starttls". The plain port does not offer the
  // upgrade, so the send must stop instead of going on unencrypted.
  set_setting("smtp_port", std::stoi(env_or("VM_SMTP_PLAIN_PORT")));
  set_setting("smtp_user", user);
  start();
  const std::string before = read_text(data_ / "estimates" / (id_ + ".json"));
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  // A send that fails at the mail server still answers 200. The failure is told by ok and code in
  // the body, so a caller must not go by the HTTP status alone.
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "smtp_error");
  EXPECT_NE(j["error"].get<std::string>().find("STARTTLS"), std::string::npos) << j["error"];
  EXPECT_EQ(j["pdf_attached"], false);
  EXPECT_TRUE(messages_to(customer_).empty());
  EXPECT_FALSE(plain_auth_seen(user));  // the password never went over the plain connection
  EXPECT_EQ(stored()["status"], "open");
  EXPECT_EQ(stored()["doc_kind"], "invoice");
  EXPECT_NE(before, "");
}

TEST_F(MailApi, SecurityNoneOnLoopbackSendsWithoutStartTls) {
  set_setting("smtp_port", std::stoi(env_or("VM_SMTP_PLAIN_PORT")));
  // Uses the same plain port as the STARTTLS refusal test. What lets the message through here is
  // the explicit "none", with the host being loopback.
  set_setting("smtp_security", "none");
  start();
  HttpResult r = post("/api/email/test", Json{{"to", customer_}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<Json> got = messages_to(customer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["face"], "plain");
  EXPECT_EQ(got[0]["secure"], false);
}

TEST_F(MailApi, WrongPasswordGivesTheAppPasswordAdviceAndLeavesTheRecord) {
  // The wrong password carries the tag, so finding it in a reply could only mean that the program
  // echoed it.
  const std::string wrong = "wrong-" + tag_;
  set_setting("smtp_password", wrong);
  start();
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "gmail_app_password_required");
  EXPECT_EQ(j["error"],
            "Gmail rejected that password. Use Sign in with Google, or create a 16-character App "
            "Password (Google Account → Security → App passwords) — not your normal Gmail password.");
  EXPECT_EQ(r.body.find(wrong), std::string::npos);
  EXPECT_EQ(stored()["status"], "open");
  EXPECT_EQ(stored()["doc_kind"], "invoice");
  EXPECT_TRUE(messages_to(customer_).empty());
  HttpResult t = post("/api/email/test", Json{{"to", customer_}});
  // The two routes report the same failure differently: the test message answers 400, while the
  // estimate send above answers 200 with ok false.
  EXPECT_EQ(t.status, 400);
  EXPECT_EQ(t.json()["code"], "gmail_app_password_required");
  EXPECT_EQ(t.body.find(wrong), std::string::npos);
}

TEST_F(MailApi, HeaderInjectionInAddressOrSubjectIsRefusedAndChangesNothing) {
  const std::string evil = "evil-" + tag_ + "@example.net";
  // A send also saves the edits that come with it, as the NoRecipientAndNoMailbox test shows.
  // Comparing the whole file proves that a bad address or subject is refused before anything is
  // saved.
  const std::string before = read_text(data_ / "estimates" / (id_ + ".json"));
  // A line break would start a new header and a comma would add a second recipient. The
  // 1000-character subject has neither and is refused for its length, and the last body puts an
  // object where the address should be a string.
  for (const Json& body : {Json{{"id", id_}, {"email", customer_ + "\r\nBcc: " + evil}},
                           Json{{"id", id_}, {"email", customer_ + ", " + evil}},
                           Json{{"id", id_}, {"email", customer_ + "\nBcc: " + evil}},
                           Json{{"id", id_}, {"subject", "Hi\r\nBcc: " + evil}},
                           Json{{"id", id_}, {"subject", "Hi\nBcc: " + evil}},
                           Json{{"id", id_}, {"subject", std::string(1000, 'a')}},
                           Json{{"id", id_}, {"contact", {{"email", {{"to", evil}}}}}}}) {
    HttpResult r = post("/api/estimate/send", body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.json()["ok"], false);
    EXPECT_EQ(read_text(data_ / "estimates" / (id_ + ".json")), before) << body.dump();
  }
  HttpResult t = post("/api/email/test", Json{{"to", customer_ + "\r\nBcc: " + evil}});
  EXPECT_EQ(t.status, 400);
  // messages_to() looks at envelope recipients, so this would also find a message that reached the
  // extra address as a blind copy.
  EXPECT_TRUE(messages_to(evil).empty());
  EXPECT_TRUE(messages_to(customer_).empty());
}

// Without a browser the build's own layout (MuPDF) makes the PDF; without that too, the message
// still goes, without the attachment, and the reply says why.
TEST_F(MailApi, WithoutABrowserTheMessageStillGoes) {
  const char* old = std::getenv("PATH");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // setenv.
  const std::string saved = old ? old : "";
  // Points the PATH at a directory this test puts nothing in, so that a browser looked up by name
  // is not found.
  setenv("PATH", (tmp_ / "empty-bin").c_str(), 1);
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}, {"subject", "  "}, {"body", " "}});
  // Put back before the first assertion, since a failed ASSERT returns early and would leave the
  // later tests without a PATH. pdf_text() below also needs it to find pdftotext.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], true) << r.body;
  std::vector<Json> got = messages_to(customer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["subject"], "Tint estimate " + id_ + " — $75.00");  // blank subject: standard
  EXPECT_NE(got[0]["text"].get<std::string>().find("Reply if you want any changes"), std::string::npos);
  // Whether the built-in layout exists depends on the build, so both outcomes are accepted. In
  // each of them the reply and the received message must agree about the attachment.
  if (pdf_fallback_available()) {
    EXPECT_EQ(j["pdf_attached"], true);
    ASSERT_EQ(got[0]["attachments"].size(), 1u);
    std::string text = pdf_text(base64_decode(got[0]["attachments"][0]["content_base64"].get<std::string>()), tmp_);
    EXPECT_NE(text.find("Windshield strip"), std::string::npos) << text;
  } else {
    EXPECT_EQ(j["pdf_attached"], false);
    EXPECT_EQ(j["pdf_warning"], "PDF generation failed");
    EXPECT_TRUE(got[0]["attachments"].empty());
  }
}

TEST_F(MailApi, NoRecipientAndNoMailbox) {
  // The contact in the request replaces the stored one, so its empty address wins over the
  // customer's address already in the record.
  HttpResult none = post("/api/estimate/send", Json{{"id", id_}, {"contact", {{"email", ""}}}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["error"], "Need an email on the customer to send.");
  EXPECT_EQ(stored()["contact"]["email"], "");  // the record was persisted
  EXPECT_EQ(post("/api/estimate/send", Json{{"id", "EST-19990101-000000"}}).status, 404);

  // An empty host means that no mailbox is connected. The send then answers with a mailto link, so
  // the user can send the message from their own mail program.
  set_setting("smtp_host", "");
  start();
  HttpResult r = post("/api/estimate/send",
                      Json{{"id", id_}, {"email", customer_}, {"body", "Hi Ana\nSee you"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "email_not_connected");
  EXPECT_EQ(j["error"], "Connect shop email in Admin to send from your address.");
  EXPECT_EQ(j["smtp_configured"], false);
  // Subject and body are percent-encoded as UTF-8: a space becomes %20, the dash %E2%80%94, the
  // dollar sign %24 and the line break %0A.
  EXPECT_EQ(j["mailto"], "mailto:" + customer_ + "?subject=Tint%20estimate%20" + id_ +
                             "%20%E2%80%94%20%2475.00&body=Hi%20Ana%0ASee%20you");
  // The typed body is kept even though nothing went out, while the status stays open because only
  // a real send moves it to sent.
  EXPECT_EQ(stored()["email_body"], "Hi Ana\nSee you");
  EXPECT_EQ(stored()["status"], "open");
}

TEST_F(MailApi, DownloadPdf) {
  HttpResult r = get("/api/estimate/pdf?id=" + id_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/pdf");
  // A PDF file begins with the characters %PDF, and rfind at position 0 checks just that.
  EXPECT_EQ(r.body.rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf_text(r.body, tmp_).find("Windshield strip"), std::string::npos);
  EXPECT_EQ(get("/api/estimate/pdf?id=EST-19990101-000000").status, 404);
}

// ---- Google sign-in ------------------------------------------------------------------------

class GoogleSignInApi : public MailApi {
 protected:
  void SetUp() override {
    if (env_or("VM_OAUTH_URL").empty()) GTEST_SKIP() << "VM_OAUTH_URL is not set (scripts/peers/oauth)";
    // Cleared so that values from the surrounding shell cannot take the place of the client id
    // this fixture writes to the settings.
    unsetenv("GOOGLE_OAUTH_CLIENT_ID");
    unsetenv("GOOGLE_OAUTH_CLIENT_SECRET");
    MailApi::SetUp();
    // Comes after MailApi::SetUp(), which fills tag_. That is early enough, because prepare() does
    // not use owner_.
    owner_ = "owner-" + tag_ + "@gmail.test";
  }
  // Starts with no SMTP host or password, only the addresses of the OAuth peer. Sign-in has to
  // supply the rest, and aim_at_peer() then redirects the mail.
  Json mail_settings() override {
    const std::string base = env_or("VM_OAUTH_URL");
    return Json{{"google_oauth_client_id", client_id()},
                {"google_oauth_authorize_url", base + "/authorize"},
                {"google_oauth_token_url", base + "/token"},
                {"google_userinfo_url", base + "/userinfo"}};
  }
  // One client id per test, and the peer's statistics are asked for by client id, so the exact
  // counts in the tests are not disturbed by others.
  std::string client_id() { return "cid-" + tag_; }
  HttpSetup peer() { return HttpSetup{"test", env_or("VM_OAUTH_CA")}; }
  Json stats() {
    HttpResponse r = http_get(peer(), env_or("VM_OAUTH_URL") + "/__stats?client_id=" + client_id());
    return parse_json(r.body).value_or(Json());
  }
  // The callback path and query the stand-in's consent would redirect to.
  std::string consent(const std::string& auth_url) {
    // The header makes the peer return the redirect address as JSON instead of redirecting, so the
    // test can look at the callback and alter it before using it.
    HttpResponse r = http_get(peer(), auth_url, {}, {{"X-VM-Show-Redirect", "1"}});
    std::string location = parse_json(r.body).value_or(Json())["location"].get<std::string>();
    // Drops the scheme and host, because get() takes a path. If the marker is absent, find gives
    // npos and substr throws, so a wrong redirect ends the test at once.
    return location.substr(location.find("/oauth/google"));
  }
  std::string start_sign_in() {
    HttpResult r = post("/api/email/google/start", Json{{"email", owner_}, {"from_name", "Tint Shop"}});
    // EXPECT is used because ASSERT macros need a function that returns void, and this one returns
    // the address.
    EXPECT_EQ(r.json()["mode"], "oauth") << r.body;
    return r.json()["auth_url"].get<std::string>();
  }
  // Points the signed-in account (Gmail's host) at the SMTP peer, as settings.json edits.
  void aim_at_peer() {
    // Stopped before the edits because the program saves to settings.json too, and set_setting()
    // reads and rewrites the whole file.
    stop();
    set_setting("smtp_host", "127.0.0.1");
    set_setting("smtp_port", std::stoi(env_or("VM_SMTP_STARTTLS_PORT")));
    start();
  }
  std::string owner_;
};

TEST_F(GoogleSignInApi, FullSignInThenXoauth2SendThenRefreshOnExpiry) {
  std::string auth_url = start_sign_in();
  EXPECT_EQ(auth_url.rfind(env_or("VM_OAUTH_URL") + "/authorize?client_id=" + client_id(), 0), 0u);
  std::string callback = consent(auth_url);
  // A changed state is refused and the real one still waits.
  std::string forged = callback;
  // Skips the six characters of "state=" and overwrites the next four. The code stays intact, so
  // only the state can be the reason for the refusal.
  forged.replace(forged.find("state=") + 6, 4, "XXXX");
  HttpResult bad = get(forged);
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("OAuth state mismatch"), std::string::npos);
  HttpResult page = get(callback);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<b>" + owner_ + "</b>"), std::string::npos);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // The same state again: refused, nothing changes.
  HttpResult again = get(callback);
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("OAuth state mismatch"), std::string::npos);
  // One code exchange in total: neither the altered callback nor the repeated one got as far as
  // the token endpoint.
  EXPECT_EQ(stats()["code"], 1);

  Json view = get("/api/state").json()["settings"];
  EXPECT_EQ(view["smtp_auth_mode"], "xoauth2");
  EXPECT_EQ(view["google_connected"], true);
  EXPECT_EQ(view["google_email"], owner_);
  EXPECT_EQ(view["smtp_from_name"], "Tint Shop");
  std::string file = read_text(data_ / "settings.json");
  EXPECT_EQ(file.find("ya29."), std::string::npos);  // tokens live in the credential store
  EXPECT_EQ(file.find("1//vm-"), std::string::npos);

  aim_at_peer();
  HttpResult sent = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(sent.json()["ok"], true) << sent.body;
  std::vector<Json> got = messages_to(customer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["auth"]["method"], "XOAUTH2");
  EXPECT_EQ(got[0]["auth"]["user"], owner_);
  EXPECT_EQ(stats()["refresh"], 0);

  // The access token runs out: the next send renews it first and keeps the new expiry.
  http_request(peer(), "POST", env_or("VM_OAUTH_URL") + "/__expire?client_id=" + client_id(), "", "");
  stop();
  // An expiry of 1 lies long in the past, so the program takes its token for expired. The peer was
  // told to expire it too, so the next message can only pass with a renewed token.
  set_setting("google_oauth_token_expiry", 1);
  start();
  HttpResult renewed = post("/api/email/test", Json{{"to", customer_}});
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  EXPECT_EQ(stats()["refresh"], 1);
  EXPECT_EQ(messages_to(customer_).size(), 2u);
  Json settings = parse_json(read_text(data_ / "settings.json")).value();
  // The 1 written above must have been replaced by a much later time. If it were not saved, the
  // next send would refresh again and the count below would be 2.
  EXPECT_GT(settings["google_oauth_token_expiry"].get<double>(), 1e9);
  post("/api/email/test", Json{{"to", customer_}});
  EXPECT_EQ(stats()["refresh"], 1);  // the renewed token serves until it runs out
  EXPECT_EQ(messages_to(customer_).size(), 3u);
}

TEST_F(GoogleSignInApi, AnExpiredTokenThatCannotBeRenewedAsksForSignInAgain) {
  get(consent(start_sign_in()));
  aim_at_peer();
  http_request(peer(), "POST", env_or("VM_OAUTH_URL") + "/__expire?client_id=" + client_id(), "", "");
  stop();
  set_setting("google_oauth_token_expiry", 1);
  set_setting("google_oauth_client_id", "someone-else");  // the stand-in refuses the refresh
  start();
  // The expired token forces a refresh, and the changed client id makes that refresh fail. The
  // program must then ask for a new sign-in and leave the record open.
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["code"], "google_reauth_required");
  EXPECT_EQ(r.json()["error"], "Google mail sign-in expired. Click Sign in with Google again.");
  EXPECT_EQ(stored()["status"], "open");
  EXPECT_TRUE(messages_to(customer_).empty());
}

TEST_F(GoogleSignInApi, ATokenTheServerRefusesAsksForSignInAgain) {
  get(consent(start_sign_in()));
  aim_at_peer();
  // Revoked at Google's end while the program still counts it as fresh.
  http_request(peer(), "POST", env_or("VM_OAUTH_URL") + "/__expire?client_id=" + client_id(), "", "");
  // Unlike the test above, the stored expiry is left alone, so the refusal comes from the mail
  // server and not from a failed refresh. The user gets the same code either way.
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["code"], "google_reauth_required") << r.body;
  EXPECT_EQ(r.body.find("ya29."), std::string::npos);  // the token never shows
  EXPECT_EQ(stored()["status"], "open");
  EXPECT_TRUE(messages_to(customer_).empty());
}

TEST_F(GoogleSignInApi, DeniedConsentAndNoClientId) {
  // No sign-in is waiting here, yet the error given by Google is still reported back rather than a
  // state mismatch.
  HttpResult denied = get("/oauth/google?error=access_denied&state=x");
  EXPECT_EQ(denied.status, 400);
  EXPECT_NE(denied.body.find("Google returned: access_denied"), std::string::npos);
  EXPECT_EQ(get("/oauth/google?state=x").status, 400);
  stop();
  // Without a client id the start route falls back to app passwords. It still saves the typed
  // address as the sender, as the last check shows.
  set_setting("google_oauth_client_id", "");
  start();
  HttpResult r = post("/api/email/google/start", Json{{"email", owner_}});
  EXPECT_EQ(r.json()["mode"], "app_password");
  EXPECT_EQ(r.json()["auth_url"], "https://myaccount.google.com/apppasswords");
  EXPECT_EQ(parse_json(read_text(data_ / "settings.json")).value()["smtp_from_email"], owner_);
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

// With the shop's card key set, the e-mail carries the record's card checkout link, made before
// the send (outside the shop's lock) and the same link the document shows.
class MailWithCardLink : public MailApi {
 protected:
  void SetUp() override {
    if (env_or("VM_CARD_API_URL").empty())
      GTEST_SKIP() << "VM_CARD_API_URL is not set (scripts/peers/card-processor)";
    MailApi::SetUp();
    // A skip inside MailApi::SetUp() returns only from that function. Without this check the
    // request below would go out with no program started.
    if (IsSkipped()) return;
    ASSERT_EQ(post("/api/settings", Json{{"stripe_secret_key", "sk_test_51shopkey0000"}}).status, 200);
  }
  void prepare() override {
    // Has to come first: it writes both the trust file and the settings that the next lines
    // extend, and would overwrite them if called later.
    MailApi::prepare();
    write_text(root_ / "cacert.pem",
               read_text(root_ / "cacert.pem") + read_text(env_or("VM_CARD_API_CA")));
    // The tag in the path gives each test and run its own address at the card peer.
    set_setting("card_api_url", env_or("VM_CARD_API_URL") + "/t/" + tag_ + "/");
  }
};

TEST_F(MailWithCardLink, TheMessageCarriesTheCheckoutLink) {
  HttpResult r = post("/api/estimate/send", Json{{"id", id_}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json()["ok"], true) << r.body;
  // Asked for only after the send. A cached answer shows that the session already existed, so the
  // link in the mail was not made by this request.
  HttpResult c = post("/api/estimate/checkout", Json{{"id", id_}});
  ASSERT_EQ(c.status, 200) << c.body;
  const std::string link = c.json()["url"];
  // Stops on an empty or odd link, since the search below would then be satisfied by "Pay here: "
  // alone.
  ASSERT_EQ(link.rfind("https://", 0), 0u) << c.body;
  EXPECT_EQ(c.json()["cached"], true) << "the send made the session";
  std::vector<Json> got = messages_to(customer_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0]["text"].get<std::string>().find("Pay here: " + link), std::string::npos)
      << got[0]["text"];
}

}  // namespace
}  // namespace vm::testing
