#include "core/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace vm {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellumark-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  fs::path dir_;
};

TEST_F(FsTest, LoadJsonFallsBackAndNeverThrows) {
  Json fallback = Json::array();
  EXPECT_EQ(_load_json(dir_ / "missing.json", fallback), fallback);
  write(dir_ / "bad.json", "{not json");
  EXPECT_EQ(_load_json(dir_ / "bad.json", fallback), fallback);
  fs::create_directory(dir_ / "adir.json");
  EXPECT_EQ(_load_json(dir_ / "adir.json", fallback), fallback);
  write(dir_ / "good.json", "[1, 2]");
  EXPECT_EQ(_load_json(dir_ / "good.json", fallback), Json::array({1, 2}));
}

TEST_F(FsTest, CorruptStoreIsKeptBeforeItIsFirstOverwritten) {
  write(dir_ / "customers.json", "{broken");
  (void)_load_json(dir_ / "customers.json", Json::array());
  save_store(dir_ / "customers.json", Json::array({Json{{"id", "a"}}}));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    if (name.rfind("customers.json.corrupt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(*read_file(e.path()), "{broken");
    }
  }
  EXPECT_EQ(kept, 1);
  // Only the first write keeps a copy; the file now parses.
  save_store(dir_ / "customers.json", Json::array());
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2);
  EXPECT_EQ(*read_file(dir_ / "customers.json"), "[]");
}

TEST_F(FsTest, AtomicWriteLeavesNoTemporaryFiles) {
  for (int i = 0; i < 5; ++i) atomic_write(dir_ / "a.json", std::to_string(i));
  EXPECT_EQ(*read_file(dir_ / "a.json"), "4");
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
  EXPECT_THROW(atomic_write(dir_ / "no-such-dir" / "a.json", "x"), std::runtime_error);
}

TEST_F(FsTest, PrivateFilesAreOwnerOnly) {
  atomic_write(dir_ / "secret.json", "{}", /*private_file=*/true);
  auto perms = fs::status(dir_ / "secret.json").permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  atomic_write(dir_ / "plain.json", "{}");
  EXPECT_NE(fs::status(dir_ / "plain.json").permissions() & fs::perms::others_read, fs::perms::none);
}

// A process killed at any moment while it rewrites a store leaves the old or the new content.
TEST_F(FsTest, KilledWriterAlwaysLeavesAStoreThatParses) {
  fs::path store = dir_ / "rolls.json";
  Json a = Json{{"rolls", Json::array()}, {"n", std::string(20000, 'a')}};
  Json b = Json{{"rolls", Json::array({1, 2, 3})}, {"n", std::string(30000, 'b')}};
  save_store(store, a);
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) save_store(store, (i % 2) ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    auto parsed = parse_json(*read_file(store));
    ASSERT_TRUE(parsed) << "round " << round;
    EXPECT_TRUE(*parsed == a || *parsed == b);
  }
}

TEST_F(FsTest, ContainedPathsStayInTheirFolder) {
  fs::create_directories(dir_ / "kits" / "sedan");
  write(dir_ / "outside.svg", "<svg/>");
  fs::create_symlink(dir_ / "outside.svg", dir_ / "kits" / "sedan" / "link.svg");
  EXPECT_TRUE(contained_path(dir_ / "kits", "sedan/a.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", "../outside.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", "/etc/passwd"));
  EXPECT_FALSE(contained_path(dir_ / "kits", "sedan/link.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", ""));
  EXPECT_TRUE(is_inside(dir_ / "kits", dir_ / "kits" / "sedan"));
  EXPECT_FALSE(is_inside(dir_ / "kits", dir_ / "kitsx"));
}

}  // namespace
}  // namespace vm
