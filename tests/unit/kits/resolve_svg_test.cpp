#include "kits/resolve_svg.h"

#include "kits_fixture.h"

namespace vm::testing {
namespace {

class ResolveSvgTest : public KitsFixture {};

TEST_F(ResolveSvgTest, FindsFilesUnderTheDataFolderThenTheProgramFolder) {
  write_file(root_ / "kits" / "abc" / "DOOR.svg", "<svg/>");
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
  EXPECT_EQ(resolve_svg("/home/other/app/kits/abc/DOOR.svg"), data_ / "kits/abc/DOOR.svg");
}

TEST_F(ResolveSvgTest, NeverLeavesTheTwoFolders) {
  write_file(tmp_ / "outside.svg", "<svg/>");
  write_file(tmp_ / "kits" / "abc" / "x.svg", "<svg/>");
  fs::create_directories(root_ / "kits" / "abc");
  fs::create_symlink(tmp_ / "outside.svg", root_ / "kits" / "abc" / "link.svg");
  for (const std::string& svg :
       {(tmp_ / "outside.svg").string(), std::string("../outside.svg"),
        std::string("kits/../../outside.svg"), std::string("kits/abc/link.svg"),
        (tmp_ / "kits/abc/../../outside.svg").string(), std::string("")}) {
    fs::path p = resolve_svg(svg);
    EXPECT_NE(fs::weakly_canonical(p), tmp_ / "outside.svg") << svg;
    std::error_code ec;
    EXPECT_FALSE(fs::is_regular_file(p, ec) && fs::canonical(p) == tmp_ / "outside.svg") << svg;
  }
  // An absolute path outside the folders is looked up by its kits/ part instead.
  EXPECT_FALSE(fs::exists(resolve_svg((tmp_ / "kits/abc/x.svg").string())));
}

}  // namespace
}  // namespace vm::testing
