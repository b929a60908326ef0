/*
 * Runs the file helpers against a real temporary folder: lenient JSON loading, atomic replacement
 * of stores, the copy kept of a store that did not parse, removal of leftover temporary files, and
 * the check that a path stays in its folder. The fixture gives each test a fresh folder, which
 * lets the tests count directory entries exactly. The corrupt-store tests depend on order: the
 * broken file is loaded first and saved over afterwards. Others use real processes, threads and
 * file locks, since they test what is on disk when a writer is killed or has company.
 */
#include "core/fs.h"

#include "core/time.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace vm {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
    // pointer to a literal.
    char tmpl[] = "/tmp/vellumark-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the content can be read back on
  // the very next line.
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
  // The path exists here but cannot be read as a file, which is a different failure from a missing
  // path or bad syntax.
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
    // rfind with position 0 is a starts-with test. The time stamp after the prefix depends on the
    // clock and is not compared.
    if (name.rfind("customers.json.corrupt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(*read_file(e.path()), "{broken");
    }
  }
  EXPECT_EQ(kept, 1);
  // Only the first write keeps a copy; the file now parses.
  save_store(dir_ / "customers.json", Json::array());
  // The two files are the store and its one copy. A second copy under a new stamp or a leftover
  // temporary file would make three.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2);
  EXPECT_EQ(*read_file(dir_ / "customers.json"), "[]");
}

// Without its copy, a broken store is not overwritten: the write fails and says why.
TEST_F(FsTest, BrokenStoreWhoseCopyFailsIsLeftAsItIs) {
  write(dir_ / "customers.json", "{broken");
  (void)_load_json(dir_ / "customers.json", Json::array());
  // Folders where the copies of the next few seconds would go make the copy fail.
  std::vector<fs::path> blockers;
  // Offsets 0 to 4 cover the current second and the four after it, so the save still meets a
  // blocked name if the clock ticks over in between.
  for (int s = 0; s < 5; ++s) {
    fs::path p = dir_ / ("customers.json.corrupt-" +
                         file_stamp(Clock::now() + std::chrono::seconds(s)));
    fs::create_directory(p);
    blockers.push_back(p);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(save_store(dir_ / "customers.json", Json::array()), std::runtime_error);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(*read_file(dir_ / "customers.json"), "{broken");
  EXPECT_NE(out.find("store: cannot keep the broken " + (dir_ / "customers.json").string()),
            std::string::npos) << out;
  // The next write tries the copy again.
  for (const auto& p : blockers) fs::remove(p);
  // No load comes between the two saves, so this one must still treat the file as broken and copy
  // it first.
  save_store(dir_ / "customers.json", Json::array());
  EXPECT_EQ(*read_file(dir_ / "customers.json"), "[]");
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().rfind("customers.json.corrupt-", 0) == 0) {
      ++kept;
      EXPECT_EQ(*read_file(e.path()), "{broken");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(FsTest, AtomicWriteLeavesNoTemporaryFiles) {
  // Reading back "4" shows that the last write wins, and the count of one shows that none of the
  // five writes left its temporary file behind.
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
  // This needs a umask that leaves others the read bit, such as 022, under which 0666 becomes
  // 0644.
  EXPECT_NE(fs::status(dir_ / "plain.json").permissions() & fs::perms::others_read, fs::perms::none);
}

// New files get 0666 or 0600 less the umask in force at the time; the umask is never changed.
TEST_F(FsTest, WritesHonourTheUmaskAndNeverChangeIt) {
  // The umask belongs to the whole process, so the old value is kept and put back at the end for
  // the tests that follow.
  const mode_t original = umask(022);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  atomic_write(dir_ / "a.json", "{}");
  EXPECT_EQ(mode_of(dir_ / "a.json"), 0644u);
  umask(077);
  atomic_write(dir_ / "b.json", "{}");
  EXPECT_EQ(mode_of(dir_ / "b.json"), 0600u);
  // With nothing masked out, the requested modes show unreduced: 0666 for a plain file and 0600
  // for a private one.
  umask(0);
  atomic_write(dir_ / "c.json", "{}");
  atomic_write(dir_ / "d.json", "{}", /*private_file=*/true);
  EXPECT_EQ(mode_of(dir_ / "c.json"), 0666u);
  EXPECT_EQ(mode_of(dir_ / "d.json"), 0600u);
  // umask returns the value it replaces, so one call both restores the original and proves that
  // the writes left 0 in force.
  EXPECT_EQ(umask(original), 0u);
}

// A process killed at any moment while it rewrites a store leaves the old or the new content.
TEST_F(FsTest, KilledWriterAlwaysLeavesAStoreThatParses) {
  fs::path store = dir_ / "rolls.json";
  // The two values differ in length and content, so a truncated or mixed file can equal neither.
  Json a = Json{{"rolls", Json::array()}, {"n", std::string(20000, 'a')}};
  Json b = Json{{"rolls", Json::array({1, 2, 3})}, {"n", std::string(30000, 'b')}};
  save_store(store, a);
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop. If it did, it would run the rest of the test and remove
      // the parent's folder.
      for (int i = 0;; ++i) save_store(store, (i % 2) ? a : b);
    }
    // The delay runs from 500 to 20499 microseconds, to spread the kills over different moments of
    // a write.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child to be gone ensures that nothing changes the store while it is read.
    waitpid(pid, &status, 0);
    auto parsed = parse_json(*read_file(store));
    ASSERT_TRUE(parsed) << "round " << round;
    EXPECT_TRUE(*parsed == a || *parsed == b);
  }
  // What the killed writers left behind is theirs alone to remove.
  remove_temp_files(dir_);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"rolls.json"});
}

TEST_F(FsTest, RemoveTempFilesTakesOnlyTheWritersOwnLeftovers) {
  // Leftovers have a leading dot, a name, ".tmp-" and exactly six letters or digits. Each name in
  // the second list that resembles them breaks one part, such as five characters, seven, an
  // underscore or no name before ".tmp-".
  const std::vector<std::string> leftovers = {".rolls.json.tmp-Ab12Cd", ".a.tmp-000000",
                                              ".index.json.tmp-zzzzzz"};
  const std::vector<std::string> others = {
      "rolls.json",  ".rolls.json.tmp-Ab12C", ".rolls.json.tmp-Ab12Cd7", "rolls.json.tmp-Ab12Cd",
      ".tmp-Ab12Cd", ".rolls.json.tmp-Ab_2Cd", ".rolls.json.tmp-Ab12Cd.bak",
      "rolls.json.corrupt-20250301T090509"};
  for (const auto& n : leftovers) write(dir_ / n, "{\"partial");
  for (const auto& n : others) write(dir_ / n, "keep");
  // These names fit the pattern but must survive: a directory is not a file, and the cleanup does
  // not descend into subfolders.
  fs::create_directory(dir_ / ".kits.tmp-abcdef");
  fs::create_directory(dir_ / "estimates");
  write(dir_ / "estimates" / ".index.json.tmp-abcdef", "sub");
  write(dir_ / "target.json", "keep");
  fs::create_symlink(dir_ / "target.json", dir_ / ".link.json.tmp-abcdef");
  // A writer that is still at work holds its file locked.
  write(dir_ / ".live.json.tmp-AAAAAA", "{");
  // A flock belongs to the open file description, so it conflicts with another open of the same
  // file even within one process. That lets this test play both writer and cleaner.
  int live = open((dir_ / ".live.json.tmp-AAAAAA").c_str(), O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(remove_temp_files(dir_), 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "removed 3 unfinished store write(s) in " + dir_.string() + "\n");
  for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  for (const auto& n : others) EXPECT_EQ(*read_file(dir_ / n), "keep") << n;
  EXPECT_TRUE(fs::is_directory(dir_ / ".kits.tmp-abcdef"));
  EXPECT_TRUE(fs::exists(dir_ / "estimates" / ".index.json.tmp-abcdef"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".link.json.tmp-abcdef"));
  EXPECT_EQ(*read_file(dir_ / "target.json"), "keep");
  EXPECT_TRUE(fs::exists(dir_ / ".live.json.tmp-AAAAAA"));
  close(live);  // the writer is gone
  EXPECT_EQ(remove_temp_files(dir_ / "estimates"), 1);
  EXPECT_EQ(remove_temp_files(dir_), 1);
  EXPECT_FALSE(fs::exists(dir_ / ".live.json.tmp-AAAAAA"));
  EXPECT_EQ(remove_temp_files(dir_ / "no-such-folder"), 0);
}

// A second copy of the program cleaning up at its start never breaks a write in progress.
TEST_F(FsTest, CleanupBesideARunningWriterBreaksNoWrite) {
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    while (!done) remove_temp_files(dir_);
  });
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    // Exceptions are counted here because one that escaped would destroy a joinable thread and end
    // the process.
    try {
      atomic_write(dir_ / "rolls.json", std::string(4096 + i, 'x'));
    } catch (const std::exception&) {
      ++failures;
    }
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_file(dir_ / "rolls.json")->size(), 4096u + 299u);
}

TEST_F(FsTest, ContainedPathsStayInTheirFolder) {
  fs::create_directories(dir_ / "kits" / "sedan");
  write(dir_ / "outside.svg", "<svg/>");
  fs::create_symlink(dir_ / "outside.svg", dir_ / "kits" / "sedan" / "link.svg");
  // a.svg does not exist, so containment must not depend on the target being there.
  EXPECT_TRUE(contained_path(dir_ / "kits", "sedan/a.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", "../outside.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", "/etc/passwd"));
  // The link's own path lies inside the folder, but its target does not, so the link has to be
  // resolved before comparing.
  EXPECT_FALSE(contained_path(dir_ / "kits", "sedan/link.svg"));
  EXPECT_FALSE(contained_path(dir_ / "kits", ""));
  EXPECT_TRUE(is_inside(dir_ / "kits", dir_ / "kits" / "sedan"));
  // "kitsx" begins with "kits" as text, so the comparison has to go by whole path components.
  EXPECT_FALSE(is_inside(dir_ / "kits", dir_ / "kitsx"));
}

}  // namespace
}  // namespace vm
