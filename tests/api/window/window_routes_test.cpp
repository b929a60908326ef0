// The invoice window routes of a run without a window, the desktop opener, the trust bundle
// exported at start, and a headless program stopped by a signal.
#include "api_harness.h"
#include "program_run.h"

#include "app/native_window.h"
#include "app/trust_bundle.h"
#include "app/window_links.h"
#include "app_shell/outgoing.h"
#include "app_shell/state.h"
#include "core/desktop_open.h"
#include "crm/crm_state.h"
#include "invoices/estimate_store.h"
#include "kits/job_state.h"

#include <openssl/x509.h>

namespace vm::testing {
namespace {

// The tests send this id under two keys, `estimate_id` and `id`, and the route answers to both.
constexpr const char* SEED_ID = "EST-20250301-090509";

class WindowRoutesTest : public ApiTest {
 protected:
  std::vector<std::string> resources() const override { return {"static", "demo_seed"}; }
};

// The reply alone would not show that the record became the current one, so the second half reads
// the estimate, contact and job from the state, under the lock those accessors take.
TEST_F(WindowRoutesTest, OpeningWithoutAWindowFallsBackToThePageAndTakesTheRecord) {
  HttpResult r = post("/api/window/invoice", Json{{"estimate_id", SEED_ID}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["native"], false);
  EXPECT_EQ(j["fallback"], "fullpage");
  EXPECT_EQ(j["url"], "http://127.0.0.1:8765/invoice?id=" + std::string(SEED_ID));
  EXPECT_EQ(j["estimate"]["id"], SEED_ID);
  EXPECT_EQ(j["invoice"]["id"], SEED_ID);
  EXPECT_TRUE(j["branding"].is_object());
  with_state([](const StateLock& lock) {
    EXPECT_EQ(current_estimate(lock)["id"], SEED_ID);
    EXPECT_EQ(crm_state(lock).contact.first, "Dana");
    EXPECT_EQ(crm_state(lock).contact.email, "dana.demo@example.com");
    EXPECT_EQ(current_job(lock).vehicle, "2021 Sample Sedan");
  });
}

// Three spaces get the same error as a missing id, while a well-formed id that matches nothing
// gets its own; each is a 400. Closing with nothing open is no error: with or without an id it
// gives 200 and an empty `closed` list.
TEST_F(WindowRoutesTest, RefusalsAndClosingWithoutWindows) {
  struct Case {
    Json body;
    std::string error;
  } cases[] = {{Json::object(), "Invoice id required."},
               {Json{{"id", "   "}}, "Invoice id required."},
               {Json{{"id", "EST-19990101-000000"}}, "Invoice not found."}};
  for (const auto& c : cases) {
    HttpResult r = post("/api/window/invoice", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    // The whole object is compared, so an extra key in the reply fails too.
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", c.error}, {"native", false}})) << c.body;
  }
  for (const Json& body : {Json{{"id", SEED_ID}}, Json::object()}) {
    HttpResult r = post("/api/window/invoice/close", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"closed", Json::array()}, {"native", false}}));
  }
}

// The link rules of every window: which addresses stay in the page, which the desktop may
// open, and which count as the program's own.
TEST(WindowLinks, WhereALinkMayGo) {
  const struct {
    const char* uri;
    bool outside;
    bool inner;
  } cases[] = {
      {"https://example.com/pay", true, false},  {"HTTP://example.com", true, false},
      {"mailto:shop@example.com", true, false},  {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},     {"/home/shop/invoice.pdf", false, false},
      {"httpx://example.com", false, false},     {"", false, false},
      {"about:blank", false, true},              {"data:text/html,x", false, true},
      {"blob:http://127.0.0.1:8765/1", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_open_outside(c.uri), c.outside) << c.uri;
    EXPECT_EQ(is_inner_address(c.uri), c.inner) << c.uri;
  }
  // An origin is scheme, host and port, ending before the first slash or '#' that follows them.
  // Another port is another origin, and an address without a host part gives an empty one.
  EXPECT_EQ(link_origin("http://127.0.0.1:8765/invoice.html?id=EST-1"), "http://127.0.0.1:8765");
  EXPECT_EQ(link_origin("http://127.0.0.1:8765"), "http://127.0.0.1:8765");
  EXPECT_EQ(link_origin("http://127.0.0.1:8765#x"), "http://127.0.0.1:8765");
  EXPECT_NE(link_origin("http://127.0.0.1:8766/"), link_origin("http://127.0.0.1:8765/"));
  EXPECT_EQ(link_origin("mailto:a@b"), "");
}

TEST(InvoiceWindowUrl, EveryReservedCharacterIsEscaped) {
  // The outer spaces are dropped before escaping, while the inner one becomes %20; '-', '~', '.'
  // and '_' stay as they are.
  EXPECT_EQ(_invoice_window_url("  EST-1/2 3?a=b&c#d~e.f_g  "),
            _http_base() + "/invoice?id=EST-1%2F2%203%3Fa%3Db%26c%23d~e.f_g");
  // Escaping goes by UTF-8 byte, so this one character gives two escapes.
  EXPECT_EQ(_invoice_window_url("\u00e9"), _http_base() + "/invoice?id=%C3%A9");
}

// A stand-in for xdg-open first on PATH, which writes down what it was given.
class DesktopOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("vellumark-open");
    fs::create_directories(dir_ / "bin");
    // printf writes one line for each argument, so text split into several arguments would show as
    // several lines. The argument /fails makes the script exit with 3, to show that the status is
    // passed back.
    write_text(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / "args").string() +
                   "\"\n[ \"$1\" = /fails ] && exit 3\nexit 0\n");
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    // Copied into a string because the pointer from getenv may not outlive the setenv below.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    // PATH belongs to the whole test process, so later tests would otherwise search a deleted
    // folder first.
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_path_;
};

// The first case holds spaces, a semicolon and a tilde, which a shell would act on; it must arrive
// as one unchanged line. An empty text or one that starts like an option is refused before
// anything runs, giving exit code -1.
TEST_F(DesktopOpenTest, HandsTheTextToXdgOpenAsOneArgument) {
  struct Case {
    std::string arg;
    bool ran;
    int exit_code;
  } cases[] = {{"/tmp/shop data; rm -rf ~", true, 0},
               {"https://example.com/pay?a=1&b=2", true, 0},
               {"/fails", true, 3},
               {"--help", false, -1},
               {"", false, -1}};
  for (const auto& c : cases) {
    // Without this a refused case would read the arguments left by the case before it; a missing
    // file reads as empty text.
    fs::remove(dir_ / "args");
    ProcessResult r = open_with_desktop(c.arg);
    EXPECT_EQ(r.started, c.ran) << c.arg;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arg;
    EXPECT_EQ(file_text(dir_ / "args"), c.ran ? c.arg + "\n" : "") << c.arg;
  }
}

class TrustBundleTest : public ApiTest {
 protected:
  // Has to be in place before the start, since the first test checks the variables without calling
  // install_trust_bundle itself.
  void prepare() override { write_text(root_ / "cacert.pem", "-----BEGIN CERTIFICATE-----\n"); }
};

TEST_F(TrustBundleTest, TheFileBesideTheProgramIsExportedAtStart) {
  const std::string expected = (root_ / "cacert.pem").string();
  for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
    // Stops here when unset, because building a string from a null pointer is undefined.
    ASSERT_NE(std::getenv(name), nullptr) << name;
    EXPECT_EQ(std::string(std::getenv(name)), expected) << name;
  }
}

TEST_F(TrustBundleTest, TheCertsFolderBesideTheProgramComesNext) {
  fs::remove(root_ / "cacert.pem");
  write_text(root_ / "certs" / "cacert.pem", "-----BEGIN CERTIFICATE-----\n");
  // The start already exported the removed file's path, so this call must also replace the old
  // values.
  EXPECT_EQ(install_trust_bundle(), root_ / "certs" / "cacert.pem");
  EXPECT_EQ(std::string(std::getenv("CURL_CA_BUNDLE")), (root_ / "certs" / "cacert.pem").string());
  EXPECT_EQ(shop_http_setup().trust_file, root_ / "certs" / "cacert.pem");
}

TEST_F(TrustBundleTest, WithoutOneThePlatformBundleIsExported) {
  fs::remove(root_ / "cacert.pem");
  fs::path got = install_trust_bundle();
  std::error_code ec;
  // OpenSSL's built-in path names a file that may not exist on this machine, hence the two
  // outcomes below.
  std::string platform = X509_get_default_cert_file();
  if (fs::is_regular_file(platform, ec)) {
    EXPECT_EQ(got.string(), platform);
    EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), platform);
  } else {
    EXPECT_TRUE(got.empty());
  }
}

// SIGTERM and SIGINT end a windowless run the same clean way.
TEST(HeadlessProgram, SignalsStopItCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    // Each round gets its own folder and port, so the second cannot pass on the roll stored by the
    // first.
    fs::path tmp = make_temp_dir("vellumark-headless");
    int port = free_port();
    ProgramRun run(tmp / "log", {{"VELLUMARK_HEADLESS", "1"},
                                 {"VELLUMARK_PORT", std::to_string(port)},
                                 {"VELLUMARK_ROOT", (source_root() / "resources").string()},
                                 {"VELLUMARK_DATA_DIR", (tmp / "data").string()}});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_until_serving(port)) << run.output();
    httplib::Client c("127.0.0.1", port);
    auto res = c.Post("/api/rolls",
                      R"({"brand": "Signal", "width_in": 30, "length_ft": 50})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    run.signal(sig);
    // wait_exit gives 128 plus the signal number for a killed process, so an unhandled SIGTERM
    // (15) would show as 143 and SIGINT (2) as 130. Only a program that catches the signal and
    // exits by itself gives 0.
    EXPECT_EQ(run.wait_exit(), 0) << sig << run.output();
    EXPECT_EQ(temp_files_below(tmp / "data"), std::vector<std::string>{}) << sig;
    EXPECT_EQ(broken_json_below(tmp / "data"), std::vector<std::string>{}) << sig;
    // A roll acknowledged with 200 must still be in the store after the stop.
    EXPECT_NE(file_text(tmp / "data" / "rolls.json").find("\"Signal\""), std::string::npos) << sig;
    fs::remove_all(tmp);
  }
}

}  // namespace
}  // namespace vm::testing
