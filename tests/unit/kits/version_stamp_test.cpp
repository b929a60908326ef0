/*
 * Checks how version texts are compared and how the newest of a list is picked. Only the runs of
 * digits count, and they are kept as text, so numbers too long for an integer still compare
 * correctly.
 */
#include "kits/version_stamp.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(VersionStamp, ComparesTheWholeNumbersPaddedWithZeros) {
  // 0.10.72 beats 0.9.99 because 10 is more than 9, and 1.010 beats 1.9 for the same reason. A
  // text without digits counts as 0.
  struct Case { const char* a; const char* b; int cmp; } cases[] = {
      {"1.2", "1.2.0", 0},          {"2024.05.01", "2024.5.2", -1}, {"0.10.72", "0.9.99", 1},
      {"v2b", "2", 0},              {"", "0", 0},                   {"release", "0.0", 0},
      {"2025-06-01", "2025.6.1", 0}, {"99999999999999999999.1", "99999999999999999999.0", 1},
      {"1.010", "1.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_version_tuples_cmp(c.a, c.b), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(_version_tuples_cmp(c.b, c.a), -c.cmp) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(parse_version("a007b"), (std::vector<std::string>{"7"}));
}

TEST(VersionStamp, NewestIsTheFirstThatNoLaterOneExceeds) {
  EXPECT_EQ(_newer_catalog_version({"2024.05.01", "2024.5.2"}), "2024.5.2");
  // The two are equal, so the earlier one stays, returned without its outer spaces.
  EXPECT_EQ(_newer_catalog_version({" 1.2 ", "1.2.0"}), "1.2");
  EXPECT_EQ(_newer_catalog_version({"", "  "}), "");
  EXPECT_EQ(_newer_catalog_version({"", "3"}), "3");
  EXPECT_EQ(_newer_catalog_version({"5", "4"}), "5");
}

}  // namespace
}  // namespace vm
