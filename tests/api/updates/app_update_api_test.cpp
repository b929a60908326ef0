// The program's own update over HTTP against the loopback feed stand-in (scripts/peers/feed):
// a good package downloaded, checked, pending and opened with the desktop's installer; refused
// downloads (wrong checksum, none published, plain http, another host, an address the feed does
// not name) leave no file and nothing pending; a file changed after its download is never
// opened. xdg-open is a small script on PATH that records what it was asked to open.
#include <sys/stat.h>

#include <cstdlib>

#include "api_harness.h"
#include "core/crypto.h"
#include "core/text.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both come back as an empty string, so callers need a single
// empty() test, and std::string is never built from a null pointer.
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

class AppUpdateApiTest : public ApiTest {
 protected:
  // Both variables are read before ApiTest::SetUp because prepare() needs feed_ and ca_.
  // GTEST_SKIP returns from here at once, yet googletest still calls TearDown afterwards, so
  // TearDown has to cope with a fixture that was never prepared.
  void SetUp() override {
    feed_ = env_or("VM_FEED_URL");
    ca_ = env_or("VM_FEED_CA");
    if (feed_.empty() || ca_.empty()) GTEST_SKIP() << "VM_FEED_URL is not set (scripts/peers/feed)";
    ApiTest::SetUp();
  }
  // old_path_ is empty when the test was skipped before prepare(), and then PATH was never
  // touched. Otherwise it must be put back, since setenv changes the whole process and later tests
  // would keep searching a folder that belonged to this one.
  void TearDown() override {
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
    ApiTest::TearDown();
  }

  void prepare() override {
    // The feed's certificate comes from a test authority, which the program accepts only through
    // this file. copy_file fails if the target already exists, so the program folder must not have
    // a cacert.pem yet.
    fs::copy_file(ca_, root_ / "cacert.pem");
    // The desktop's opener stand-in: records its arguments, opens nothing.
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    opened_ = tmp_ / "xdg-open.log";
    // The script appends one line for each argument, so two openings of the same package leave two
    // lines in the log, and an opening with extra arguments would show up as extra lines.
    write_text(bin_ / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_.string() + "'\n");
    // Without execute permission the PATH lookup would pass over the script and could reach the
    // desktop's real opener.
    chmod((bin_ / "xdg-open").c_str(), 0755);
    // The old value is saved first for TearDown. The script's folder goes in front so that it wins
    // over an installed xdg-open, while the rest of PATH stays usable for everything else.
    old_path_ = env_or("PATH");
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    write_settings("app-good/version.json");
  }

  // Only update_url points at the manifest under test; the two built-in feeds get addresses under
  // none/, so they cannot supply an answer by accident. With no hosts given the key is left out
  // entirely, which leaves the program with its own rule about download hosts.
  void write_settings(const std::string& manifest, const std::string& hosts = "") {
    Json s = {{"update_url", feed_ + "/" + manifest},
              {"pattern_feed_url", feed_ + "/none/latest.json"},
              {"app_update_feed_url", feed_ + "/none/version.json"}};
    if (!hosts.empty()) s["app_update_download_hosts"] = hosts;
    write_text(data_ / "settings.json", dump_store(s));
  }
  // The settings are swapped between stop and start, and the data folder is kept. Downloads and
  // state from before the call are therefore still there afterwards, which matters to tests that
  // call this repeatedly.
  void use_feed(const std::string& manifest, const std::string& hosts = "") {
    stop();
    write_settings(manifest, hosts);
    start();
  }

  // A refused download also answers with status 200; the refusal is in the body as ok = false, so
  // callers must look at that field. An empty body leaves the address to the feed, while a "url"
  // in the body asks for a particular one.
  Json download(const Json& body = Json::object()) {
    HttpResult r = post("/api/updates/app/download", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }

  // The error_code overload turns a missing folder into an empty list instead of an exception, so
  // "never created" and "created but empty" compare equal. Directory order is unspecified, which
  // does not matter while at most one file is expected.
  std::vector<std::string> pending_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_ / "pending_app_update", ec))
      out.push_back(e.path().filename().string());
    return out;
  }
  // No log means the opener has not recorded anything, so comparing with an empty string is how
  // tests show that nothing was opened.
  std::string opened() const { return fs::exists(opened_) ? read_text(opened_) : ""; }

  std::string feed_, ca_, old_path_;
  fs::path bin_, opened_;
};

TEST_F(AppUpdateApiTest, GoodPackageIsCheckedKeptPendingAndOpenedWithTheInstaller) {
  Json status = get("/api/updates/app/status").json();
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["app_version"], APP_VERSION);
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["remote_version"], "0.11.0");
  EXPECT_EQ(status["download_url"], feed_ + "/desk/vellumark_0.11.0_amd64.deb");
  EXPECT_EQ(status["checksum_published"], true);
  EXPECT_EQ(status["feed_url"], feed_ + "/app-good/version.json");
  EXPECT_EQ(status["notes"], "Faster nesting and a new invoice layout.");
  EXPECT_EQ(status["pending"]["ready"], false);
  EXPECT_NE(as_text(status["install_hint"]).find("software installer"), std::string::npos);

  Json r = download();
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The stored name is made from the version and not from the address: vellumark_0.11.0_amd64.deb
  // on the feed becomes Vellumark-0.11.0.deb here.
  const fs::path file = data_ / "pending_app_update" / "Vellumark-0.11.0.deb";
  EXPECT_EQ(r["path"], file.string());
  EXPECT_EQ(r["version"], "0.11.0");
  EXPECT_EQ(r["install_on_restart"], true);
  EXPECT_EQ(r["pending"]["ready"], true);
  EXPECT_EQ(pending_files(), (std::vector<std::string>{"Vellumark-0.11.0.deb"}));
  // If the state file does not parse, the fallback is a null value, so the expectations below fail
  // with a message rather than reading an empty optional.
  Json state = parse_json(read_text(data_ / "app_update_state.json")).value_or(Json());
  EXPECT_EQ(state["version"], "0.11.0");
  EXPECT_EQ(state["local_version"], APP_VERSION);
  EXPECT_EQ(state["url"], feed_ + "/desk/vellumark_0.11.0_amd64.deb");
  EXPECT_EQ(state["path"], file.string());
  EXPECT_EQ(state["install_on_restart"], true);
  // The hash is worked out again from the file on disk, so this compares the recorded value with
  // the bytes actually kept. Install and open depend on that record to notice a changed file.
  EXPECT_EQ(state["sha256"], sha256_hex(read_text(file)));
  Json progress = get("/api/updates/app/progress").json()["progress"];
  // The progress of a finished download stays readable: it is no longer running, and its byte
  // count equals the size of the whole file.
  EXPECT_EQ(progress["running"], false);
  EXPECT_EQ(progress["ok"], true);
  EXPECT_EQ(progress["bytes"], fs::file_size(file));

  // The full update check carries the program's status with the pending download.
  Json check = get("/api/updates/check").json();
  EXPECT_EQ(check["app_update"]["pending"]["ready"], true) << check.dump();
  EXPECT_EQ(check["remote_app_version"], "0.11.0");

  // Neither downloading nor checking may open the package; only the two requests below do.
  EXPECT_EQ(opened(), "");
  Json installed = post("/api/updates/app/install", Json::object()).json();
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  // Success here means that the package was handed to the desktop's opener, so ok is true while
  // installed stays false.
  EXPECT_EQ(installed["installed"], false);
  EXPECT_EQ(installed["path"], file.string());
  EXPECT_EQ(opened(), file.string() + "\n");
  Json open = post("/api/updates/app/open", Json::object()).json();
  ASSERT_EQ(open["ok"], true) << open.dump();
  EXPECT_EQ(opened(), file.string() + "\n" + file.string() + "\n");

  Json cleared = post("/api/updates/app/clear", Json::object()).json();
  EXPECT_EQ(cleared["pending"]["ready"], false);
  EXPECT_TRUE(fs::exists(file));  // clearing forgets the download, the file stays
}

// Without a custom feed the program's feed is the setting app_update_feed_url (a version.json,
// then its sibling latest.json).
TEST_F(AppUpdateApiTest, TheBuiltInFeedIsTheProgramFeedSetting) {
  // use_feed() would put the working address in update_url and an address under none/ in
  // app_update_feed_url. This test needs the reverse, so it writes the settings itself.
  stop();
  write_text(data_ / "settings.json",
             dump_store(Json{{"update_url", ""},
                             {"pattern_feed_url", feed_ + "/none/latest.json"},
                             {"app_update_feed_url", feed_ + "/app-good/version.json"}}));
  start();
  Json status = get("/api/updates/app").json();
  EXPECT_EQ(status["feed_url"], feed_ + "/app-good/version.json");
  EXPECT_EQ(status["available"], true);
  // The full check, which finds no pattern feed, still carries the program's status.
  Json check = get("/api/updates/check").json();
  EXPECT_EQ(check["configured"], false) << check.dump();
  EXPECT_EQ(check["app_update"]["remote_version"], "0.11.0");
  EXPECT_EQ(check["app"], "behind");
  ASSERT_EQ(download()["ok"], true);
  EXPECT_EQ(pending_files(), (std::vector<std::string>{"Vellumark-0.11.0.deb"}));
}

// The checksum is text in the manifest, so capital hex digits must match the computed hash just as
// small ones do. The result has to be the same single file as for the plain good package.
TEST_F(AppUpdateApiTest, AnyFieldWithTheManifestsChecksumInCapitals) {
  use_feed("app-text/version.json");
  Json r = download();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(pending_files(), (std::vector<std::string>{"Vellumark-0.11.0.deb"}));
}

TEST_F(AppUpdateApiTest, RefusedDownloadsLeaveNoFileAndNothingPending) {
  // Each case names a manifest, the request body and the beginning of the expected error.
  struct Case {
    const char* manifest;
    Json body;
    const char* error;
  };
  // Two cases send their own address. %FEED% stands for the feed's base address, which is known
  // only at run time and is filled in by the loop. The last case uses a plain http address that
  // the feed does not name, and expects the complaint about https, so the scheme is reported ahead
  // of the mismatch.
  const Case cases[] = {
      {"app-badhash/version.json", Json::object(),
       "The download does not match its published checksum."},
      {"app-nohash/version.json", Json::object(), "The update has no published checksum."},
      {"app-http/version.json", Json::object(), "Only https download URLs are allowed."},
      {"app-foreign/version.json", Json::object(),
       "The download is not on the update feed's own host"},
      {"app-good/version.json", Json{{"url", "%FEED%/desk/other.deb"}},
       "The download address is not the one the update feed names."},
      {"app-current/version.json", Json{{"url", "http://127.0.0.1:9/x.deb"}},
       "Only https download URLs are allowed."},
  };
  // All cases run on the same data folder, so a file or state left by one refusal would also fail
  // the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    use_feed(c.manifest);
    Json body = c.body;
    if (body.contains("url")) {
      std::string u = body["url"];
      // "%FEED%" is six characters long, so substr(6) keeps the path: "%FEED%/desk/other.deb"
      // becomes feed_ + "/desk/other.deb".
      if (u.rfind("%FEED%", 0) == 0) body["url"] = feed_ + u.substr(6);
    }
    Json r = download(body);
    EXPECT_EQ(r["ok"], false) << r.dump();
    // rfind with position 0 can match only at the start, so this is a prefix test. The program may
    // add details after the expected words, for example about the host.
    EXPECT_EQ(as_text(r["error"]).rfind(c.error, 0), 0u) << r.dump();
    EXPECT_EQ(pending_files(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data_ / "app_update_state.json"));
    EXPECT_EQ(get("/api/updates/app/status").json()["pending"]["ready"], false);
    Json install = post("/api/updates/app/install", Json::object()).json();
    EXPECT_EQ(install["message"], "No pending app update to install.");
  }
  EXPECT_EQ(opened(), "");
}

TEST_F(AppUpdateApiTest, ADownloadNotNewerThanTheRunningProgramIsClearedByTheNextCheck) {
  use_feed("app-current/version.json");
  Json r = download();
  // The download route does not refuse a version that is not newer. It is the status request below
  // that drops the pending entry, so the order of these two calls is the point of the test.
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["version"], "0.10.72.0");
  Json status = get("/api/updates/app/status").json();
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["message"], "App current (" + std::string(APP_VERSION) + ").");
  EXPECT_EQ(status["pending"]["ready"], false);
  // Clearing writes an empty object instead of removing the state file, and the package itself
  // stays in its folder.
  EXPECT_EQ(read_text(data_ / "app_update_state.json"), "{}\n");
  EXPECT_EQ(pending_files(), (std::vector<std::string>{"Vellumark-0.10.72.0.deb"}));
}

TEST_F(AppUpdateApiTest, AnotherHostServesOnlyWhenTheSettingsAllowIt) {
  // The same manifest is refused when this setting is absent. The list has a space after the comma
  // and a name in capitals, so reading it must tolerate both.
  use_feed("app-foreign/version.json", "updates.example.com, LOCALHOST");
  Json r = download();
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(pending_files(), (std::vector<std::string>{"Vellumark-0.11.0.deb"}));
}

TEST_F(AppUpdateApiTest, AFileChangedAfterItsDownloadIsDeletedNotOpened) {
  ASSERT_EQ(download()["ok"], true);
  const fs::path file = data_ / "pending_app_update" / "Vellumark-0.11.0.deb";
  // The replacement keeps the name and path that the state file records, so only the recorded hash
  // can tell that the contents are different.
  write_text(file, "#!/bin/sh\necho replaced\n");
  // The first route already deletes the file, so the second one meets a pending entry whose file
  // is gone and must refuse as well.
  for (const char* route : {"/api/updates/app/install", "/api/updates/app/open"}) {
    SCOPED_TRACE(route);
    Json r = post(route, Json::object()).json();
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(opened(), "");
  EXPECT_EQ(get("/api/updates/app/status").json()["pending"]["ready"], false);
}

TEST_F(AppUpdateApiTest, AFailedOpenerIsReported) {
  ASSERT_EQ(download()["ok"], true);
  // A non-zero exit marks the opening as failed, and what the script wrote to stderr becomes the
  // error in the reply, without the newline that echo adds.
  write_text(bin_ / "xdg-open", "#!/bin/sh\necho 'no handler for this file type' >&2\nexit 3\n");
  Json r = post("/api/updates/app/install", Json::object()).json();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "no handler for this file type");
  EXPECT_EQ(r["pending"]["ready"], true);  // still there to try again
}

}  // namespace
}  // namespace vm::testing
