/*
 * Checks how the SVG path stored with a piece is turned into a file on this computer. The tests
 * put small files under the data folder, the program folder and a temporary working folder, then
 * compare the whole returned path, which shows which place won. A usable text that matches no file
 * comes back unchanged, while an empty text, a text with a NUL byte, or a path to something other
 * than a regular file gives an empty path.
 */
#include "kits/resolve_svg.h"

#include "kits_fixture.h"

#include <sys/stat.h>

namespace vm::testing {
namespace {

class ResolveSvgTest : public KitsFixture {};

TEST_F(ResolveSvgTest, FindsFilesUnderTheDataFolderThenTheProgramFolder) {
  write_file(root_ / "kits" / "abc" / "DOOR.svg", "<svg/>");
  // Whatever stands before kits/ belongs to another computer and is dropped, with backslashes read
  // as separators. So the C: path and the /home/other path both end at root_/kits/abc/DOOR.svg.
  struct Case { std::string svg; fs::path want; } cases[] = {
      {"kits/abc/DOOR.svg", root_ / "kits/abc/DOOR.svg"},
      {"/kits/abc/DOOR.svg", root_ / "kits/abc/DOOR.svg"},
      {"C:\\Users\\bob\\Vellumark\\kits\\abc\\DOOR.svg", root_ / "kits/abc/DOOR.svg"},
      {"/home/other/app/kits/abc/DOOR.svg", root_ / "kits/abc/DOOR.svg"},
      {(root_ / "kits/abc/DOOR.svg").string(), root_ / "kits/abc/DOOR.svg"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_svg(c.svg), c.want) << c.svg;
  // "/kits/" is found in any case; the path keeps its own spelling after it.
  write_file(root_ / "KITS" / "abc" / "W.svg", "<svg/>");
  EXPECT_EQ(resolve_svg("D:\\Old\\KITS\\abc\\W.svg"), root_ / "KITS/abc/W.svg");

  // The shop's copy in the data folder comes first.
  write_file(data_ / "kits" / "abc" / "DOOR.svg", "<svg/>");
  // The same text gave the copy under root_ above, so only the new file in data_ can have changed
  // the answer.
  EXPECT_EQ(resolve_svg("/home/other/app/kits/abc/DOOR.svg"), data_ / "kits/abc/DOOR.svg");
}

// Runs the test body from another working folder, and comes back.
class WorkingFolder {
 public:
  // The old folder is saved before the change, and dir is created first because current_path
  // throws on a folder that doesn't exist.
  explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) {
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  // The working folder belongs to the whole process, so without this step later tests would
  // resolve relative paths from the wrong place.
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(ResolveSvgTest, AnExistingFileNamedByThePathItselfIsRead) {
  write_file(tmp_ / "patterns" / "door.svg", "<svg/>");
  WorkingFolder cwd(tmp_ / "shop");
  // The relative case expects the ".." to stay in the result: the working folder is put in front
  // and the path isn't normalized.
  struct Case { std::string svg; fs::path want; } cases[] = {
      {(tmp_ / "patterns/door.svg").string(), tmp_ / "patterns/door.svg"},  // absolute
      {"../patterns/door.svg", tmp_ / "shop/../patterns/door.svg"},          // working folder
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_svg(c.svg), c.want) << c.svg;
  // With a copy in both places, the file seen from the working folder wins over the one in the
  // data folder.
  write_file(tmp_ / "shop" / "kits" / "abc" / "DOOR.svg", "<svg/>");
  write_file(data_ / "kits" / "abc" / "DOOR.svg", "<svg/>");
  EXPECT_EQ(resolve_svg("kits/abc/DOOR.svg"), tmp_ / "shop/kits/abc/DOOR.svg");
}

TEST_F(ResolveSvgTest, RelativePathsStayUnderTheirFolder) {
  write_file(tmp_ / "outside.svg", "<svg/>");
  // The kits folder must exist, because the system walks into it before following the ".." parts;
  // otherwise the climbing paths below would reach nothing.
  fs::create_directories(root_ / "kits");
  WorkingFolder cwd(tmp_ / "a" / "b");  // where these texts name nothing
  struct Case { std::string svg; fs::path climbs_to; } cases[] = {
      {"../outside.svg", data_ / "../outside.svg"},
      {"kits/../../outside.svg", root_ / "kits/../../outside.svg"},
      {"/x/kits/../../outside.svg", root_ / "kits/../../outside.svg"},
  };
  for (const auto& c : cases) {
    // Without a real file at the end of the climb, the refusal checked next would prove nothing.
    ASSERT_TRUE(fs::is_regular_file(c.climbs_to)) << "the case must reach a file: " << c.svg;
    EXPECT_EQ(resolve_svg(c.svg), fs::path(c.svg)) << c.svg;
    EXPECT_FALSE(fs::exists(resolve_svg(c.svg))) << c.svg;
  }
  // A kits folder that is a link (say, to a shared drive) is followed.
  fs::create_directories(tmp_ / "share" / "abc");
  write_file(tmp_ / "share" / "abc" / "W.svg", "<svg/>");
  fs::create_symlink(tmp_ / "share", data_ / "kits");
  EXPECT_EQ(resolve_svg("D:\\Old\\kits\\abc\\W.svg"), data_ / "kits/abc/W.svg");
}

TEST_F(ResolveSvgTest, WhatNamesNoFileIsNeverOpened) {
  fs::create_directories(tmp_ / "a.svg");
  ASSERT_EQ(mkfifo((tmp_ / "pipe.svg").c_str(), 0600), 0);
  // A folder can't be read as a pattern, opening a pipe waits for a writer, and /dev/zero has no
  // end, so each must be turned down by its file type.
  for (const fs::path& p : {tmp_ / "a.svg", tmp_ / "pipe.svg", fs::path("/dev/zero")})
    EXPECT_EQ(resolve_svg(p.string()), fs::path()) << p;
  EXPECT_EQ(resolve_svg(""), fs::path());
  // The explicit length of 12 keeps the NUL and the slash after it; a plain literal would end at
  // kits/a.svg.
  EXPECT_EQ(resolve_svg(std::string("kits/a.svg\0/x", 12)), fs::path());
  EXPECT_EQ(resolve_svg((tmp_ / "missing.svg").string()), tmp_ / "missing.svg");
}

}  // namespace
}  // namespace vm::testing
