// The credential store against the real Secret Service of scripts/peers/secret-service (a
// private session bus with gnome-keyring-daemon), and its private-file fallback with no bus.
#include "app_shell/credentials.h"

#include "core/crypto.h"
#include "core/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A secret no file could hold by chance.
std::string fresh_secret(const char* tag) { return std::string(tag) + "-" + uuid4(); }

// Every regular file below `folder` that holds `needle`.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& needle) {
  std::vector<fs::path> hits;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    auto bytes = read_file(e.path());
    if (bytes && bytes->find(needle) != std::string::npos) hits.push_back(e.path());
  }
  return hits;
}

mode_t file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// GLib keeps a process's session bus connection until the process ends, so a case without a
// bus can only run in a process that never reached one. ctest runs every case in a process of
// its own; a whole-binary run takes the no-bus cases first (declared first) and skips them
// only after a bus case has run.
bool g_reached_a_bus = false;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellumark-creds-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = fs::canonical(tmpl);
    data_ = tmp_ / "data";
    fs::create_directories(data_);
    // Settings and other stores beside the secrets, as in a shop's data folder.
    atomic_write(data_ / "settings.json", "{\n  \"smtp_host\": \"smtp.example.com\"\n}");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_, data_;
};

// No session bus at all: no address, no per-user bus socket, no display to start one for.
class NoBusTest : public CredentialsTest {
 protected:
  void SetUp() override {
    if (g_reached_a_bus) GTEST_SKIP() << "this process already holds a session bus connection";
    CredentialsTest::SetUp();
    saved_bus_ = env("DBUS_SESSION_BUS_ADDRESS");
    saved_runtime_ = env("XDG_RUNTIME_DIR");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    fs::create_directories(tmp_ / "run");
    setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    saved_mask_ = umask(0);  // a mode that holds with no umask comes from the file's creation
    active_ = true;
  }
  void TearDown() override {
    if (!active_) return;
    umask(saved_mask_);
    if (!saved_bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
    if (!saved_runtime_.empty()) setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
    CredentialsTest::TearDown();
  }
  std::string saved_bus_, saved_runtime_;
  mode_t saved_mask_ = 022;
  bool active_ = false;
};

TEST_F(NoBusTest, FallbackFileIsTheUsersOnlyAndSurvivesARestart) {
  const std::string password = fresh_secret("smtp");
  const fs::path file = data_ / CREDENTIALS_FILE;
  ::testing::internal::CaptureStdout();
  {
    CredentialStore store(data_);
    EXPECT_EQ(store.kind(), "file");
    EXPECT_EQ(store.file_path(), file);
    EXPECT_EQ(store.get("smtp_password"), std::nullopt);
    store.set("smtp_password", password);
    EXPECT_EQ(file_mode(file), 0600u);
    store.set("google_oauth_refresh_token", "refresh-1");
    EXPECT_EQ(file_mode(file), 0600u);  // the atomic replace keeps it
  }
  {
    CredentialStore store(data_);
    EXPECT_EQ(store.kind(), "file");
    EXPECT_EQ(store.get("smtp_password"), password);
    EXPECT_EQ(store.get("google_oauth_refresh_token"), "refresh-1");
    store.erase("smtp_password");
    EXPECT_EQ(store.get("smtp_password"), std::nullopt);
    EXPECT_EQ(file_mode(file), 0600u);
  }
  // The secret is in the one private file only, never in settings.json or a log line.
  EXPECT_TRUE(files_holding(data_, password).empty());
  EXPECT_EQ(files_holding(data_, "refresh-1"), std::vector<fs::path>{file});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no Secret Service"), std::string::npos);
  EXPECT_EQ(out.find(password), std::string::npos);
  EXPECT_EQ(out.find("refresh-1"), std::string::npos);
}

TEST_F(NoBusTest, WiderOrUnreadableFallbackFileIsMendedNotLost) {
  const fs::path file = data_ / CREDENTIALS_FILE;
  atomic_write(file, "{\n  \"smtp_password\": \"kept\"\n}", true);
  ::chmod(file.c_str(), 0644);
  CredentialStore store(data_);
  EXPECT_EQ(store.get("smtp_password"), "kept");
  EXPECT_EQ(file_mode(file), 0600u);  // narrowed back on the first read

  atomic_write(file, "{ not json", true);
  EXPECT_EQ(store.get("smtp_password"), std::nullopt);
  store.set("smtp_password", "new");
  EXPECT_EQ(store.get("smtp_password"), "new");
  int kept = 0;
  for (const auto& e : fs::directory_iterator(data_)) {
    if (e.path().filename().string().starts_with(std::string(CREDENTIALS_FILE) + ".corrupt-")) {
      ++kept;
      EXPECT_EQ(read_file(e.path()), "{ not json");
      EXPECT_EQ(file_mode(e.path()), 0600u);
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(NoBusTest, NamesAreChecked) {
  CredentialStore store(data_);
  EXPECT_THROW(store.set("", "x"), std::invalid_argument);
  EXPECT_THROW(store.get(""), std::invalid_argument);
  try {
    store.set("smtp_password", std::string("zq\0zq", 5));
    FAIL() << "a NUL in a secret is refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).find("zq"), std::string::npos);  // the text names no secret
  }
}

class SecretServiceTest : public CredentialsTest {
 protected:
  void SetUp() override {
    if (env("VM_SECRET_SERVICE") != "1")
      GTEST_SKIP() << "VM_SECRET_SERVICE is not set (scripts/peers/secret-service)";
    g_reached_a_bus = true;
    CredentialsTest::SetUp();
  }
};

TEST_F(SecretServiceTest, SecretSurvivesARestartAndNeverTouchesTheDataFolder) {
  const std::string password = fresh_secret("smtp");
  const std::string card_key = "sk_test_" + fresh_secret("card");
  ::testing::internal::CaptureStdout();
  {
    CredentialStore store(data_);
    ASSERT_EQ(store.kind(), "secret-service");
    store.set("smtp_password", password);
    store.set("stripe_secret_key", card_key);
    EXPECT_EQ(store.get("smtp_password"), password);
  }
  {
    // A new store object stands for the next start of the program.
    CredentialStore store(data_);
    EXPECT_EQ(store.kind(), "secret-service");
    EXPECT_EQ(store.get("smtp_password"), password);
    EXPECT_EQ(store.get("stripe_secret_key"), card_key);
    EXPECT_EQ(store.get("portal_access_token"), std::nullopt);
    store.set("smtp_password", password + "-2");  // replaces, never adds a second item
    EXPECT_EQ(store.get("smtp_password"), password + "-2");
  }
  {
    // Another data folder keeps its own secrets.
    fs::create_directories(tmp_ / "other");
    CredentialStore other(tmp_ / "other");
    EXPECT_EQ(other.get("smtp_password"), std::nullopt);
  }
  EXPECT_TRUE(files_holding(data_, password).empty());
  EXPECT_TRUE(files_holding(data_, card_key).empty());
  EXPECT_FALSE(fs::exists(data_ / CREDENTIALS_FILE));
  {
    CredentialStore store(data_);
    store.erase("smtp_password");
    store.set("stripe_secret_key", "");  // an empty secret erases too
    store.erase("never_stored");
  }
  CredentialStore after(data_);
  EXPECT_EQ(after.get("smtp_password"), std::nullopt);
  EXPECT_EQ(after.get("stripe_secret_key"), std::nullopt);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(password), std::string::npos);
  EXPECT_EQ(out.find(card_key), std::string::npos);
}

TEST_F(SecretServiceTest, SecretLeftInTheFallbackFileIsFoundAndMovedOnTheNextWrite) {
  const std::string old_token = fresh_secret("portal");
  atomic_write(
      data_ / CREDENTIALS_FILE,
      "{\n  \"portal_access_token\": \"" + old_token + "\",\n  \"smtp_password\": \"p\"\n}",
      /*private_file=*/true);
  CredentialStore store(data_);
  ASSERT_EQ(store.kind(), "secret-service");
  EXPECT_EQ(store.get("portal_access_token"), old_token);
  store.set("portal_access_token", old_token);
  EXPECT_TRUE(files_holding(data_, old_token).empty());
  EXPECT_EQ(store.get("portal_access_token"), old_token);  // now from the Secret Service
  EXPECT_EQ(store.get("smtp_password"), "p");              // the file keeps what was not moved
  store.erase("smtp_password");
  EXPECT_FALSE(fs::exists(data_ / CREDENTIALS_FILE));  // emptied, so removed
  store.erase("portal_access_token");
}

TEST_F(SecretServiceTest, CopyInTheFallbackFileIsNewerThanTheServices) {
  // The service kept an old value; a later run without the service wrote the file's copy.
  const std::string old_value = fresh_secret("old"), new_value = fresh_secret("new");
  {
    CredentialStore store(data_);
    ASSERT_EQ(store.kind(), "secret-service");
    store.set("smtp_password", old_value);
  }
  atomic_write(data_ / CREDENTIALS_FILE, "{\n  \"smtp_password\": \"" + new_value + "\"\n}",
               /*private_file=*/true);
  CredentialStore store(data_);
  EXPECT_EQ(store.get("smtp_password"), new_value);
  store.set("smtp_password", new_value);  // moved into the service
  EXPECT_FALSE(fs::exists(data_ / CREDENTIALS_FILE));
  EXPECT_EQ(store.get("smtp_password"), new_value);
  store.erase("smtp_password");
}

}  // namespace
}  // namespace vm
