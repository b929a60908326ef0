// The shop settings through the running program: defaults and a broken file at start-up, the
// secrets in the credential store (the real Secret Service of scripts/peers/secret-service,
// and the private-file fallback with no bus at all), their migration out of an older
// settings.json, and POST /api/settings with its guesses, rules and refusals.
#include <sys/stat.h>

#include <map>
#include <thread>

#include "api_harness.h"
#include "app_shell/credentials.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/text.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// An unset variable and one set to nothing both come back as an empty string, so callers treat the
// two alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A secret no file could hold by chance.
std::string fresh_secret(const std::string& tag) { return tag + "-" + uuid4(); }

// Every file below `folder` with its bytes.
std::map<fs::path, std::string> folder_bytes(const fs::path& folder) {
  // The map is keyed by path, so two snapshots compare with == and a file that was added, removed
  // or changed makes them differ. Folders themselves leave no entry.
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path()] = read_text(e.path());
  return out;
}

// Every file below `folder` that holds `needle`.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& needle) {
  // Hits follow the path order of the map. Comparing the result with a one-element vector
  // therefore says two things at once: the needle is in that file, and in no other file below the
  // folder.
  std::vector<fs::path> hits;
  for (const auto& [path, bytes] : folder_bytes(folder))
    if (bytes.find(needle) != std::string::npos) hits.push_back(path);
  return hits;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// file that cannot be examined gives 0, so a check against 0600 fails for a missing file too.
mode_t file_mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Asks the running program's settings under the state lock, while settings_credentials()->get asks
// the credential store directly. Several cases check both, because a save has to reach the two of
// them.
std::string stored_secret(const char* key) {
  return with_state([&](const StateLock& lock) { return shop_settings(lock).text(key); });
}

// GLib keeps a process's session bus connection until the process ends, so a case without a
// bus can only run in a process that never reached one. ctest runs each case in a process of
// its own; in a whole-binary run the no-bus cases come first (declared first).
bool g_reached_a_bus = false;

// Base of the fixtures here. settings_view() shows what the front end receives and settings_file()
// what is on disk, so a case can tell a value that was only answered from one that was written. A
// fixture that puts its own files in place overrides prepare() and calls this one first, which
// keeps g_reached_a_bus right.
class SettingsApiTest : public ApiTest {
 protected:
  // A bus address in the environment is enough to set the flag, whether or not a connection was
  // made. NoBusSettingsTest removes the variable before the base SetUp, so its own cases do not
  // set it and can follow one another in one process.
  void prepare() override {
    if (!env("DBUS_SESSION_BUS_ADDRESS").empty()) g_reached_a_bus = true;
  }
  Json settings_view() { return get("/api/state").json()["settings"]; }
  // A file that does not parse gives a default Json instead of throwing from the helper.
  Json settings_file() { return parse_json(read_text(data_ / "settings.json")).value_or(Json()); }
};

// ---- No bus at all: the private file ---------------------------------------------------

class NoBusSettingsTest : public SettingsApiTest {
 protected:
  // The order matters: the skip comes before the environment is touched, and the environment is
  // changed before the base SetUp, so the program under test never sees the real bus address.
  void SetUp() override {
    if (g_reached_a_bus) GTEST_SKIP() << "this process already holds a session bus connection";
    saved_bus_ = env("DBUS_SESSION_BUS_ADDRESS");
    saved_runtime_ = env("XDG_RUNTIME_DIR");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With no address given, D-Bus can still launch a bus through the X display, so that route is
    // closed as well.
    unsetenv("DISPLAY");
    run_dir_ = fs::temp_directory_path() / ("vellumark-nobus-" + uuid4_hex());
    fs::create_directories(run_dir_);
    // The other fallback is a socket named "bus" in the runtime folder. A new, empty folder has
    // none, and its random name keeps parallel runs apart.
    setenv("XDG_RUNTIME_DIR", run_dir_.c_str(), 1);
    saved_mask_ = umask(0);  // a mode that holds with no umask comes from the file's creation
    active_ = true;
    SettingsApiTest::SetUp();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped. Without this guard a skipped case would
    // tear down a base that was never set up and put back a umask it had not saved.
    if (!active_) return;
    // The base goes down first, while the environment is still the one it was set up in; the
    // variables and the umask are put back after that.
    SettingsApiTest::TearDown();
    umask(saved_mask_);
    if (!saved_bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
    if (!saved_runtime_.empty()) setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    // The error_code form keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(run_dir_, ec);
  }
  std::string saved_bus_, saved_runtime_;
  fs::path run_dir_;
  mode_t saved_mask_ = 022;
  bool active_ = false;
};

TEST_F(NoBusSettingsTest, FallbackFileIsTheUsersOnlyAndTheAdminViewNamesIt) {
  // The kind of store is already known before a secret has been saved.
  EXPECT_EQ(settings_view()["credential_store"], "file");
  const std::string password = fresh_secret("mail");
  HttpResult r = post("/api/settings", {{"smtp_from_email", "front@tint-shop.example"},
                                        {"smtp_password", password}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["settings"]["credential_store"], "file");
  EXPECT_EQ(r.json()["settings"]["smtp_password_set"], true);
  const fs::path file = data_ / CREDENTIALS_FILE;
  EXPECT_EQ(file_mode(file), 0600u);
  // Exactly one file holds the password, so this also proves that settings.json does not.
  EXPECT_EQ(files_holding(data_, password), std::vector<fs::path>{file});
  EXPECT_EQ(r.body.find(password), std::string::npos);

  start();  // a restart reads it back from the file
  EXPECT_EQ(stored_secret("smtp_password"), password);
  Json view = settings_view();
  EXPECT_EQ(view["credential_store"], "file");
  EXPECT_EQ(view["smtp_configured"], true);
  // The restart must not have rewritten the file with wider permissions; the umask is still 0
  // here.
  EXPECT_EQ(file_mode(file), 0600u);
}

// ---- The settings file at start-up ------------------------------------------------------

TEST_F(SettingsApiTest, FreshFolderGetsTheDefaultsInTheirOrder) {
  // The expected file is built from settings_defaults(), less its secrets, so a new default needs
  // no change here. The figures checked on the view further down are written out and do pin those
  // defaults.
  Json defaults = settings_defaults();
  Json expected = split_settings_secrets(defaults).file;
  expected["portal_v134_migrated"] = "1";  // the one-time portal switch-on writes the file
  // The text is compared, not the parsed Json, so the order of the keys counts as well as their
  // values.
  EXPECT_EQ(read_text(data_ / "settings.json"), dump_store(expected));

  Json view = settings_view();
  EXPECT_EQ(view["labor"], 75.0);
  EXPECT_EQ(view["smtp_port"], 587);
  EXPECT_EQ(view["invoice_accent"], "#c2410c");
  EXPECT_EQ(view["supabase_url"], defaults["supabase_url"]);
  EXPECT_EQ(as_text(view["supabase_anon_key"]).size(), 46u);
  // A service address that was not set stays blank in the view. The built-in one is filled in by
  // service_url() when it is asked for, as SaveStepsAndTheReply shows for the geocoder.
  for (auto k : SERVICE_URL_SETTING_KEYS) EXPECT_EQ(view[std::string(k)], "") << k;
  for (const char* flag : {"smtp_password_set", "smtp_configured", "stripe_secret_key_set",
                           "portal_access_token_set", "google_connected"})
    EXPECT_EQ(view[flag], false) << flag;
  // This case runs with or without a session bus, so either store is right.
  EXPECT_TRUE(view["credential_store"] == "secret-service" || view["credential_store"] == "file");
  EXPECT_FALSE(view.contains("google_oauth_token_expiry"));
}

class BrokenSettingsFile : public SettingsApiTest {
  void prepare() override {
    SettingsApiTest::prepare();
    // The text breaks off after a readable labor of 90. The test later expects 75.0, which shows
    // that nothing is salvaged from a file that does not parse.
    write_text(data_ / "settings.json", "{\"labor\": 90, oops");
  }
};

TEST_F(BrokenSettingsFile, IsKeptAsCorruptAndReplacedByTheDefaults) {
  // Counted, so that a second copy fails the test just as a missing one does. The rest of the name
  // after the prefix is left open.
  int kept = 0;
  for (const auto& e : fs::directory_iterator(data_)) {
    if (!e.path().filename().string().starts_with("settings.json.corrupt-")) continue;
    ++kept;
    EXPECT_EQ(read_text(e.path()), "{\"labor\": 90, oops");
  }
  EXPECT_EQ(kept, 1);
  Json expected = split_settings_secrets(settings_defaults()).file;
  expected["portal_v134_migrated"] = "1";
  // Parsed values are compared here; the exact text of a default file is the business of
  // FreshFolderGetsTheDefaultsInTheirOrder.
  EXPECT_EQ(settings_file(), expected);
  EXPECT_EQ(settings_view()["labor"], 75.0);
}

// ---- Secrets through the real Secret Service --------------------------------------------

class SecretServiceSettingsTest : public SettingsApiTest {
 protected:
  void SetUp() override {
    // The other fixtures accept whichever store they find. The cases here demand the Secret
    // Service, so they run only where the variable says that one is present.
    if (env("VM_SECRET_SERVICE") != "1")
      GTEST_SKIP() << "VM_SECRET_SERVICE is not set (scripts/peers/secret-service)";
    SettingsApiTest::SetUp();
  }
};

TEST_F(SecretServiceSettingsTest, SecretsSurviveARestartAndAppearNowhereElse) {
  // The card key needs its "sk_test_" prefix because the save refuses a secret key of another
  // kind. The random tail makes each value unique enough to search for in files, replies and the
  // log.
  const std::map<std::string, std::string> secrets = {
      {"smtp_password", fresh_secret("mail")},
      {"stripe_secret_key", "sk_test_" + fresh_secret("card")},
      {"portal_access_token", fresh_secret("portal")},
      {"google_oauth_client_secret", fresh_secret("client")},
  };
  ::testing::internal::CaptureStdout();
  // The publishable key is no secret: the view returns it as it was sent, while a secret shows
  // only as a "_set" flag.
  Json body = {{"smtp_from_email", "front@tint-shop.example"},
               {"stripe_publishable_key", "pk_test_visible"}};
  for (const auto& [k, v] : secrets) body[k] = v;
  HttpResult saved = post("/api/settings", body);
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json view = saved.json()["settings"];
  EXPECT_EQ(view["credential_store"], "secret-service");
  for (const char* flag : {"smtp_password_set", "stripe_secret_key_set", "portal_access_token_set",
                           "google_oauth_client_secret_set", "smtp_configured"})
    EXPECT_EQ(view[flag], true) << flag;
  EXPECT_EQ(view["stripe_publishable_key"], "pk_test_visible");

  start();  // the next run reads them back from the Secret Service
  // Kept as raw text so that the search below covers the whole reply, not just its settings part.
  std::string state = get("/api/state").body;
  for (const auto& [k, v] : secrets) {
    SCOPED_TRACE(k);
    EXPECT_EQ(stored_secret(k.c_str()), v);
    EXPECT_EQ(settings_credentials()->get(k), v);
    EXPECT_TRUE(files_holding(data_, v).empty());
    EXPECT_EQ(saved.body.find(v), std::string::npos);
    EXPECT_EQ(state.find(v), std::string::npos);
  }
  // With the Secret Service at work the fallback file must not be created at all, not even an
  // empty one.
  EXPECT_FALSE(fs::exists(data_ / CREDENTIALS_FILE));
  EXPECT_EQ(parse_json(state).value()["settings"]["smtp_password_set"], true);
  EXPECT_FALSE(settings_file().contains("smtp_password"));

  // Clearing the mail account erases the password from the store as well.
  ASSERT_EQ(post("/api/settings", {{"smtp_clear", true}}).status, 200);
  // nullopt means the entry is gone, not that it holds an empty string. The portal token checked
  // next shows that the clearing stops at the mail account.
  EXPECT_EQ(settings_credentials()->get("smtp_password"), std::nullopt);
  EXPECT_EQ(settings_credentials()->get("portal_access_token"), secrets.at("portal_access_token"));
  // The capture began before the save, so the log covers the save, the restart and the clearing.
  std::string log = ::testing::internal::GetCapturedStdout();
  for (const auto& [k, v] : secrets) EXPECT_EQ(log.find(v), std::string::npos) << k;
}

// ---- Migration out of an older settings.json ---------------------------------------------

class OlderSettingsFile : public SettingsApiTest {
 protected:
  void prepare() override {
    SettingsApiTest::prepare();
    // Besides two real secrets the file has a secret left blank, a nested key the program does not
    // know, and the portal flag already at "1", so the one-time switch-on is not what causes the
    // rewrite.
    write_text(data_ / "settings.json",
               dump_store(Json{{"smtp_from_email", "front@tint-shop.example"},
                               {"smtp_host", "mail.tint-shop.example"},
                               {"smtp_password", password_},
                               {"stripe_secret_key", card_key_},
                               {"google_oauth_access_token", ""},
                               {"x_kept", {{"a", 1}}},
                               {"portal_v134_migrated", "1"}}));
    // What the previous build's save left beside it.
    atomic_write(data_ / CREDENTIALS_FILE, dump_store(Json{{"portal_access_token", token_}}),
                 /*private_file=*/true);
    ::testing::internal::CaptureStdout();
  }
  // These are set when the fixture is built, before prepare() writes them, so the test compares
  // with the very values that went into the files.
  const std::string password_ = fresh_secret("mail");
  const std::string card_key_ = "sk_live_" + fresh_secret("card");
  const std::string token_ = fresh_secret("portal");
};

TEST_F(OlderSettingsFile, SecretsMoveToTheCredentialStoreAndTheFileIsRewrittenWithoutThem) {
  // Ends the capture begun in prepare(), so the log holds what the start-up printed while it moved
  // the secrets.
  std::string log = ::testing::internal::GetCapturedStdout();
  Json file = settings_file();
  // The keys must be absent, not merely blank; that includes the one that was written as an empty
  // string.
  for (auto k : SECRET_SETTING_KEYS) EXPECT_FALSE(file.contains(std::string(k))) << k;
  EXPECT_EQ(file["x_kept"], (Json{{"a", 1}}));
  EXPECT_EQ(file["smtp_host"], "mail.tint-shop.example");

  std::shared_ptr<CredentialStore> store = settings_credentials();
  EXPECT_EQ(store->get("smtp_password"), password_);
  EXPECT_EQ(store->get("stripe_secret_key"), card_key_);
  EXPECT_EQ(store->get("portal_access_token"), token_);
  // Both outcomes are valid, depending on the machine. With the Secret Service the old private
  // file has to go; without it that same file becomes the one place for the secrets from both
  // sources.
  if (store->kind() == CREDENTIAL_STORE_SECRET_SERVICE) {
    // Nothing of them is left in the data folder, the old private file included.
    for (const std::string& s : {password_, card_key_, token_})
      EXPECT_TRUE(files_holding(data_, s).empty()) << s;
    EXPECT_FALSE(fs::exists(data_ / CREDENTIALS_FILE));
  } else {
    EXPECT_EQ(file_mode(data_ / CREDENTIALS_FILE), 0600u);
    for (const std::string& s : {password_, card_key_, token_})
      EXPECT_EQ(files_holding(data_, s), std::vector<fs::path>{data_ / CREDENTIALS_FILE}) << s;
  }
  for (const std::string& s : {password_, card_key_, token_})
    EXPECT_EQ(log.find(s), std::string::npos);

  // A second start finds no secrets in settings.json, so the values seen now can only have come
  // from the credential store.
  start();
  Json view = settings_view();
  EXPECT_EQ(view["smtp_password_set"], true);
  EXPECT_EQ(view["stripe_secret_key_set"], true);
  EXPECT_EQ(view["portal_access_token_set"], true);
  EXPECT_EQ(stored_secret("smtp_password"), password_);
}

// ---- POST /api/settings ------------------------------------------------------------------

TEST_F(SettingsApiTest, MailProviderIsGuessedForABlankHostOnly) {
  struct Case {
    Json body;
    const char* host;
    int port;
    const char* provider;
  };
  // The domain is matched without regard to case, and an unknown one gives "smtp." plus the
  // domain, with provider "custom". A provider sent along is kept while the host is still guessed:
  // "my isp" with the Office 365 host. With a host given, the host is trimmed, the port text
  // "2525" becomes a number and the provider stays blank.
  const Case cases[] = {
      {{{"smtp_from_email", "Shop@iCloud.com"}}, "smtp.mail.me.com", 587, "icloud"},
      {{{"smtp_from_email", "shop@me.com"}}, "smtp.mail.me.com", 587, "icloud"},
      {{{"smtp_from_email", "front@tint-shop.example"}}, "smtp.tint-shop.example", 587, "custom"},
      {{{"smtp_from_email", "a@hotmail.com"}, {"smtp_provider", "my isp"}},
       "smtp.office365.com",
       587,
       "my isp"},
      // A host that is set is never replaced by a guess.
      {{{"smtp_from_email", "a@yahoo.com"},
        {"smtp_host", " mail.example.net "},
        {"smtp_port", "2525"},
        {"smtp_security", "SSL"}},
       "mail.example.net",
       2525,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_reply(c.body));
    // Each case starts from a blank mail account.
    ASSERT_EQ(post("/api/settings", {{"smtp_clear", true}}).status, 200);
    HttpResult r = post("/api/settings", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json v = r.json()["settings"];
    EXPECT_EQ(v["smtp_host"], c.host);
    EXPECT_EQ(v["smtp_port"], c.port);
    EXPECT_EQ(v["smtp_provider"], c.provider);
    EXPECT_EQ(v["smtp_user"], trim(as_text(c.body["smtp_from_email"])));
    EXPECT_EQ(settings_file()["smtp_host"], c.host);
  }
  // Reads what the last case left behind, "SSL" stored in lower case, so that case has to stay
  // last in the table.
  EXPECT_EQ(settings_file()["smtp_security"], "ssl");
}

TEST_F(SettingsApiTest, GmailNeedsASixteenCharacterAppPassword) {
  // Only the address is saved here. The password comes alone in the next request, so the Gmail
  // rule has to work from the stored address.
  ASSERT_EQ(post("/api/settings", {{"smtp_from_email", "shop@gmail.com"}}).status, 200);
  const auto before = folder_bytes(data_);
  HttpResult refused = post("/api/settings", {{"smtp_password", "abcdefghijkl"}});
  EXPECT_EQ(refused.status, 400);
  Json j = refused.json();
  EXPECT_EQ(j["code"], "gmail_app_password_required");
  EXPECT_EQ(j["error"], gmail_app_password_message(12));
  EXPECT_NE(as_text(j["error"]).find("Got 12 characters"), std::string::npos);
  EXPECT_EQ(j["settings"]["smtp_password_set"], false);
  EXPECT_EQ(refused.body.find("abcdefghijkl"), std::string::npos);
  // The refusal leaves every file in the data folder byte for byte as it was.
  EXPECT_EQ(folder_bytes(data_), before);
  EXPECT_EQ(stored_secret("smtp_password"), "");

  // Google shows app passwords in groups of four. The 19 characters sent lose their three spaces
  // before they are counted, which leaves the required 16, and the stored value has no spaces
  // either.
  HttpResult ok = post("/api/settings", {{"smtp_password", "abcd efgh ijkl mnop"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["settings"]["smtp_password_set"], true);
  EXPECT_EQ(ok.json()["settings"]["smtp_configured"], true);
  EXPECT_FALSE(ok.json().contains("hint"));
  EXPECT_EQ(stored_secret("smtp_password"), "abcdefghijklmnop");
  EXPECT_EQ(settings_credentials()->get("smtp_password"), "abcdefghijklmnop");
}

TEST_F(SettingsApiTest, BadPaymentKeysAndLinksAreRefusedWithNothingWritten) {
  ASSERT_EQ(post("/api/settings", {{"stripe_secret_key", "sk_test_kept"},
                                   {"stripe_publishable_key", "pk_test_kept"},
                                   {"payment_link", "buy.example.com/shop"}})
                .status,
            200);
  // with_view tells whether the refusal carries the current settings. The key refusals do; the one
  // for the payment link answers with the error alone.
  struct Case {
    Json body;
    std::string error;
    bool with_view;
  };
  // A restricted "rk_live_" key is refused like a publishable one, while a link pasted into the
  // key field gets a message of its own. In the last case the link and the address are valid and
  // only the key is bad, so a save that wrote as it went would show up in the file snapshot.
  const Case cases[] = {
      {{{"stripe_secret_key", "pk_live_wrong_kind"}}, STRIPE_SECRET_KEY_MESSAGE, true},
      {{{"stripe_secret_key", "rk_live_restricted"}}, STRIPE_SECRET_KEY_MESSAGE, true},
      {{{"stripe_secret_key", "https://buy.stripe.com/28o5lQ"}},
       SOFTWARE_BILLING_LINK_MESSAGE,
       true},
      {{{"stripe_publishable_key", "sk_test_wrong_kind"}}, STRIPE_PUBLISHABLE_KEY_MESSAGE, true},
      {{{"payment_link", "ftp://files.example.com/pay"}},
       "Payment link must be an https URL from your Stripe account.",
       false},
      // A refusal late in the save undoes nothing earlier: nothing of the body is kept.
      {{{"payment_link", "pay.example.com/new"},
        {"smtp_from_email", "front@tint-shop.example"},
        {"stripe_secret_key", "nope"}},
       STRIPE_SECRET_KEY_MESSAGE,
       true},
  };
  // Both snapshots are taken after the first save and serve each case in turn, so a change let
  // through by one refusal also fails the cases after it.
  const auto before = folder_bytes(data_);
  const Json view_before = settings_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_reply(c.body));
    HttpResult r = post("/api/settings", c.body);
    EXPECT_EQ(r.status, 400);
    Json j = r.json();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], c.error);
    EXPECT_EQ(j.contains("settings"), c.with_view);
    if (c.with_view) {
      EXPECT_EQ(j["settings"], view_before);
    }
    EXPECT_EQ(folder_bytes(data_), before);
    // The file snapshot cannot show a change in the Secret Service or in memory, so both are asked
    // as well.
    EXPECT_EQ(stored_secret("stripe_secret_key"), "sk_test_kept");
    EXPECT_EQ(settings_credentials()->get("stripe_secret_key"), "sk_test_kept");
  }
  EXPECT_EQ(settings_view(), view_before);
  EXPECT_EQ(view_before["payment_link"], "https://buy.example.com/shop");
}

TEST_F(SettingsApiTest, SaveStepsAndTheReply) {
  HttpResult r =
      post("/api/settings",
           {{"stripe_secret_key", "sk_live_abc"},
            {"labor_radius_miles", 120},
            {"labor", "82.5"},
            {"shop_name", "  Clear View Tint "},
            {"invoice_accent", "#ABC"},
            {"vin_decoder_url", " http://127.0.0.1:9/api/vehicles/ "},
            {"invoice_terms_templates", {{"standard", {{"name", "Ours"}, {"body", "Pay now."}}}}},
            {"last_seen_whats_new_version", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // The keys are collected in the order of the reply and compared as a list, so an extra, missing
  // or moved key fails.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "settings", "invoice_terms_templates", "cloud",
                                            "job_cost"}));
  Json v = j["settings"];
  // A radius of 120 comes back as 150, while the "100" sent further down stays 100.
  EXPECT_EQ(v["labor_radius_miles"], 150);
  EXPECT_EQ(v["labor"], 82.5);
  EXPECT_EQ(v["shop_name"], "Clear View Tint");
  // Each digit of the short form is doubled and put in lower case: "#ABC" becomes "#aabbcc".
  EXPECT_EQ(v["invoice_accent"], "#aabbcc");
  EXPECT_EQ(v["vin_decoder_url"], "http://127.0.0.1:9/api/vehicles/");
  // A blank version is not stored as blank; it stands for the version now running.
  EXPECT_EQ(v["last_seen_whats_new_version"], APP_VERSION);
  EXPECT_EQ(j["invoice_terms_templates"]["standard"]["body"], "Pay now.");
  EXPECT_EQ(get("/api/state").json()["invoice_terms_templates"]["standard"]["name"], "Ours");
  EXPECT_EQ(j["cloud"]["url"], v["supabase_url"]);
  EXPECT_EQ(j["cloud"]["portal_configured"], true);
  EXPECT_EQ(j["job_cost"]["labor"], 82.5);
  Json file = settings_file();
  EXPECT_EQ(file["vin_decoder_url"], "http://127.0.0.1:9/api/vehicles/");
  EXPECT_EQ(file["labor"], 82.5);
  EXPECT_FALSE(file.contains("stripe_secret_key"));
  // An address the shop has set wins. The geocoder was not sent, so the next check gets the
  // built-in public one.
  EXPECT_EQ(with_state(
                [](const StateLock& l) { return shop_settings(l).service_url("vin_decoder_url"); }),
            "http://127.0.0.1:9/api/vehicles/");
  EXPECT_EQ(
      with_state([](const StateLock& l) { return shop_settings(l).service_url("geocoder_url"); }),
      "https://nominatim.openstreetmap.org/search");

  // A blank key without the clear flag keeps the stored one; with it, clears it.
  EXPECT_EQ(post("/api/settings", {{"stripe_secret_key", ""}})
                .json()["settings"]["stripe_secret_key_set"],
            true);
  EXPECT_EQ(post("/api/settings", {{"stripe_secret_key", ""}, {"stripe_secret_key_clear", true}})
                .json()["settings"]["stripe_secret_key_set"],
            false);
  // The flag in the reply could be false with the key still stored, so the store itself is asked.
  EXPECT_EQ(settings_credentials()->get("stripe_secret_key"), std::nullopt);
  EXPECT_EQ(post("/api/settings", {{"labor_radius_miles", "100"}})
                .json()["settings"]["labor_radius_miles"],
            100);
  // Clearing the mail account wins over a host sent with it.
  Json cleared =
      post("/api/settings", {{"smtp_host", "smtp.example.net"}, {"smtp_clear", true}}).json();
  EXPECT_EQ(cleared["settings"]["smtp_host"], "");
  // A labor charge that is no number is the generic refusal.
  HttpResult bad = post("/api/settings", {{"labor", "lots"}});
  EXPECT_EQ(bad.status, 400);
  // The whole reply is compared: this refusal has neither a code nor the settings view.
  EXPECT_EQ(bad.json(), (Json{{"ok", false}, {"error", "Labor must be a number."}}));
}

TEST_F(SettingsApiTest, GmailHintForAKeptPasswordOfTheWrongLength) {
  // A password saved before the address became Gmail's stays; a later password save warns.
  ASSERT_EQ(post("/api/settings",
                 {{"smtp_from_email", "front@tint-shop.example"}, {"smtp_password", "short-one"}})
                .status,
            200);
  // The password of blanks is accepted, not refused as too short, and leaves "short-one" in place.
  // Its 9 characters are not the 16 Gmail needs, hence the hint. The address also shows that a
  // subdomain of gmail.com counts as Gmail.
  HttpResult r = post("/api/settings",
                      {{"smtp_from_email", "front@mail.gmail.com"}, {"smtp_password", "   "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["hint"], GMAIL_APP_PASSWORD_HINT);
}

// Each thread saves a different key. If two saves could read the same old settings and then write
// them back, the later one would drop the other's key, and the final file would lack it.
TEST_F(SettingsApiTest, ConcurrentSavesAllLand) {
  std::vector<std::thread> threads;
  for (auto k : SERVICE_URL_SETTING_KEYS) {
    // The key is captured by value because the loop variable moves on while the thread is still
    // running.
    threads.emplace_back([this, k] {
      std::string key(k);
      HttpResult r = post("/api/settings", {{key, "http://127.0.0.1:1/" + key}});
      EXPECT_EQ(r.status, 200) << r.body;
    });
  }
  // The file is read after every save has been answered, so it must hold all of the keys together.
  for (auto& t : threads) t.join();
  Json file = settings_file();
  for (auto k : SERVICE_URL_SETTING_KEYS)
    EXPECT_EQ(file[std::string(k)], "http://127.0.0.1:1/" + std::string(k)) << k;
}

}  // namespace
}  // namespace vm::testing
