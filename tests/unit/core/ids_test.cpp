/*
 * Checks the shapes of generated ids, that estimate ids made in one second stay distinct, and
 * which strings count as bare names.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vm {
namespace {

TEST(Ids, ShapesOfEveryKind) {
  auto t = Clock::now();
  EXPECT_TRUE(std::regex_match(estimate_id(t, {}), std::regex("EST-\\d{8}-\\d{6}")));
  EXPECT_TRUE(std::regex_match(project_id(t, {}), std::regex("PRJ-\\d{8}-\\d{6}-[0-9A-F]{4}")));
  EXPECT_TRUE(
      std::regex_match(pattern_request_id(t, {}), std::regex("PAT-\\d{8}-\\d{6}-[0-9a-f]{4}")));
  EXPECT_TRUE(std::regex_match(tech_id({}), std::regex("TECH-[0-9A-F]{6}")));
  EXPECT_TRUE(std::regex_match(customer_id({}), std::regex("[0-9a-f]{12}")));
  // The number is padded to at least three digits, and 1000 is not cut.
  EXPECT_EQ(roll_id(1), "ROLL-001");
  EXPECT_EQ(roll_id(1000), "ROLL-1000");
}

TEST(Ids, EstimateIdsInOneSecondNeverCollide) {
  std::set<std::string> taken;
  auto t = Clock::now();
  // t stays fixed, so all fifty calls start from the same stamp. Only the first gets the plain
  // form; later ones carry six more digits.
  for (int i = 0; i < 50; ++i) {
    std::string id = estimate_id(t, [&](const std::string& s) { return taken.count(s) > 0; });
    EXPECT_TRUE(taken.insert(id).second) << id;
    if (i > 0) {
      EXPECT_TRUE(std::regex_match(id, std::regex("EST-\\d{8}-\\d{6}-\\d{6}"))) << id;
    }
  }
}

TEST(Ids, BareNames) {
  EXPECT_TRUE(is_bare_name("EST-20250301-090509"));
  // ".." holds no separator but still names the parent folder.
  for (const char* bad : {"", "../x", "a/b", "a\\b", ".."}) EXPECT_FALSE(is_bare_name(bad)) << bad;
}

}  // namespace
}  // namespace vm
