// The start-up sequence against real data folders: demo seed, store defaults, settings.
#include <regex>
#include <thread>

#include "api_harness.h"
#include "app_shell/credentials.h"
#include "app_shell/settings_store.h"
#include "core/process.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

class SeedTest : public ApiTest {
 protected:
  std::vector<std::string> resources() const override { return {"static", "demo_seed"}; }
};

TEST_F(SeedTest, NewDataFolderGetsTheDemoSeedOnce) {
  EXPECT_TRUE(fs::exists(data_ / ".demo_seed_applied"));
  EXPECT_EQ(read_text(data_ / ".demo_seed_applied"),
            "demo_seed applied once on empty first launch\n"
            "upgrades must not re-seed or overwrite shop data\n");
  EXPECT_TRUE(fs::exists(data_ / "customers.json"));
  EXPECT_TRUE(fs::exists(data_ / "projects.json"));
  EXPECT_TRUE(fs::exists(data_ / "inspections.json"));
  EXPECT_TRUE(fs::exists(data_ / "estimates" / "EST-20250301-090509.json"));
  Json state = get("/api/state").json();
  EXPECT_EQ(state["customers"].size(), 2u);

  // The shop deletes everything; a restart must not seed again.
  stop();
  fs::remove(data_ / "customers.json");
  fs::remove_all(data_ / "estimates");
  fs::remove(data_ / "projects.json");
  fs::remove(data_ / "inspections.json");
  start();
  EXPECT_FALSE(fs::exists(data_ / "customers.json"));
  EXPECT_EQ(get("/api/state").json()["customers"], Json::array());
}

class SeedWithCustomer : public SeedTest {
  void prepare() override {
    write_text(data_ / "customers.json", R"([{"id": "abc", "first": "Real", "last": "Shop"}])");
  }
};

TEST_F(SeedWithCustomer, ShopWithOneCustomerIsNotSeeded) {
  EXPECT_FALSE(fs::exists(data_ / ".demo_seed_applied"));
  EXPECT_FALSE(fs::exists(data_ / "estimates" / "EST-20250301-090509.json"));
  // The record only lacked list fields: completed in memory, the file left as it was.
  EXPECT_EQ(read_text(data_ / "customers.json"), R"([{"id": "abc", "first": "Real", "last": "Shop"}])");
  Json c = get("/api/state").json()["customers"][0];
  EXPECT_EQ(c["notes"], "");
  EXPECT_EQ(c["vehicles"], Json::array());
}

class SeedWithBrokenCustomers : public SeedTest {
  void prepare() override { write_text(data_ / "customers.json", "{broken"); }
};

TEST_F(SeedWithBrokenCustomers, BrokenCustomersAreEmptyAndNeverOverwrittenBySeed) {
  EXPECT_EQ(read_text(data_ / "customers.json"), "{broken");
  EXPECT_EQ(get("/api/state").json()["customers"], Json::array());
  // Other demo files were copied: the shop counted as empty.
  EXPECT_TRUE(fs::exists(data_ / "projects.json"));
}

// A folder where the seed has a file: the copy fails, and the seed says so and leaves no marker.
class SeedWithAFolderForAFile : public SeedTest {
  void prepare() override {
    fs::remove(root_ / "demo_seed" / "projects.json");
    fs::create_directory(root_ / "demo_seed" / "projects.json");
    ::testing::internal::CaptureStdout();
  }
};

TEST_F(SeedWithAFolderForAFile, FailedCopyIsReportedAndWritesNoMarker) {
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("demo_seed skipped: cannot read " +
                     (root_ / "demo_seed" / "projects.json").string() + "\n"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("demo_seed: applied"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(data_ / ".demo_seed_applied"));
  EXPECT_FALSE(fs::exists(data_ / "projects.json"));
  EXPECT_EQ(get("/api/state").json()["projects"], Json::array());
}

// Writes cut short by a killed process leave their temporary files; the next start removes them.
class InterruptedWrites : public ApiTest {
  void prepare() override {
    write_text(data_ / ".rolls.json.tmp-Ab12Cd", "{\"rolls\": [");
    write_text(data_ / "estimates" / ".index.json.tmp-x9Y8z7", "[");
    write_text(data_ / "rolls.json.tmp-notOurs", "keep");
  }
};

TEST_F(InterruptedWrites, TemporaryFilesAreRemovedAtStart) {
  EXPECT_FALSE(fs::exists(data_ / ".rolls.json.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(data_ / "estimates" / ".index.json.tmp-x9Y8z7"));
  EXPECT_EQ(read_text(data_ / "rolls.json.tmp-notOurs"), "keep");
}

class StoreDefaults : public ApiTest {
  void prepare() override {
    write_text(data_ / "packages.json", "[]");
    write_text(data_ / "customers.json", R"([{"first": "No", "last": "Id"}, "not a record"])");
    write_text(data_ / "projects.json", R"({"not": "a list"})");
    write_text(data_ / "settings.json",
               R"({"project_portal_enabled": false, "labor": 90.0, "x_custom": 1,
                   "smtp_password": "hunter2hunter2ab"})");
  }
};

TEST_F(StoreDefaults, EmptyPackagesCustomerIdsAndTheMigration) {
  Json state = get("/api/state").json();
  ASSERT_EQ(state["packages"].size(), 3u);
  EXPECT_EQ(state["packages"][2]["id"], "default-rear-package");
  EXPECT_EQ(parse_json(read_text(data_ / "packages.json")).value(), state["packages"]);

  std::string id = state["customers"][0]["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}")));
  EXPECT_NE(read_text(data_ / "customers.json").find(id), std::string::npos);
  EXPECT_EQ(state["customers"][1], "not a record");
  EXPECT_EQ(state["projects"], Json::array());

  // The one-time switch-on: the portal is enabled once, then the shop's choice stands.
  EXPECT_EQ(state["settings"]["project_portal_enabled"], true);
  EXPECT_EQ(state["settings"]["portal_v134_migrated"], "1");
  EXPECT_EQ(state["settings"]["labor"], 90.0);
  Json file = parse_json(read_text(data_ / "settings.json")).value();
  EXPECT_EQ(file["x_custom"], 1);
  // A secret found in an old settings file moves out of it at the first write, and is never
  // sent to the front end.
  EXPECT_FALSE(file.contains("smtp_password"));
  EXPECT_EQ(state["settings"]["smtp_password"], "");
  // It is in the credential store: the Secret Service, else the private file of the data folder.
  std::shared_ptr<CredentialStore> store = settings_credentials();
  EXPECT_EQ(store->get("smtp_password"), "hunter2hunter2ab");
  if (store->kind() == CREDENTIAL_STORE_FILE) {
    EXPECT_NE(read_text(data_ / ".credentials.json").find("hunter2hunter2ab"), std::string::npos);
    EXPECT_EQ(fs::status(data_ / ".credentials.json").permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
  } else {
    EXPECT_FALSE(fs::exists(data_ / ".credentials.json"));
  }
  file["project_portal_enabled"] = false;
  write_text(data_ / "settings.json", dump_store(file));
  start();
  EXPECT_EQ(get("/api/state").json()["settings"]["project_portal_enabled"], false);
  EXPECT_EQ(with_state([](const StateLock& l) { return shop_settings(l).text("smtp_password"); }),
            "hunter2hunter2ab");
}

// The real program: the start-up line, and a second instance on a port already in use.
TEST(Program, SecondInstanceReportsThePortInUse) {
  char tmpl[] = "/tmp/vellumark-prog-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path tmp = tmpl;
  fs::copy(source_root() / "resources" / "static", tmp / "static", fs::copy_options::recursive);
  std::string exe = std::string(VM_BINARY_DIR) + "/src/app/vellumark";
  // Hold a port with a server of our own.
  setenv("VELLUMARK_ROOT", tmp.c_str(), 1);
  setenv("VELLUMARK_DATA_DIR", (tmp / "data").c_str(), 1);
  auto app = start_app(0);
  ASSERT_NE(app, nullptr);
  ProcessOptions o;
  o.timeout = std::chrono::seconds(60);
  o.extra_env = {{"VELLUMARK_PORT", std::to_string(app->port)}, {"VELLUMARK_HEADLESS", "1"},
                 {"VELLUMARK_ROOT", tmp.string()}, {"VELLUMARK_DATA_DIR", (tmp / "data2").string()}};
  ProcessResult r = run_process({exe}, o);
  EXPECT_TRUE(r.ok()) << r.err;
  std::string url = "http://127.0.0.1:" + std::to_string(app->port);
  EXPECT_NE(r.out.find("Vellumark 0.10.72  " + url + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Port " + std::to_string(app->port) +
                       " already in use \u2014 reusing the shop UI already running."),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Already running at " + url), std::string::npos);
  app.reset();
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace vm::testing
