/*
 * Checks which pieces of a kit are selected at the start and which ids stand for having no kit.
 * Both are plain functions of their input, so the cases are tables of names and expected results.
 */
#include "kits/job.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(TypicalSelection, FrontRollupsThenTheFallback) {
  // Names match in any case and come back in list order with their own spelling, two at most. In
  // the fourth case X FRONT ROLLUP is the third match and drops out.
  struct Case { Json names; Json want; } cases[] = {
      {{"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP", "BACK GLASS"},
       {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}},
      {{"BACK GLASS", "right front rollup (34,20)", "Left Front Rollup", "LEFT FRONT ROLLUP 2"},
       {"right front rollup (34,20)", "Left Front Rollup"}},
      {{"DRIVER FRONT ROLLUP", "PASSENGER FRONT ROLLUP", "BACK GLASS"},
       {"DRIVER FRONT ROLLUP", "PASSENGER FRONT ROLLUP"}},
      // One side piece only: the fallback takes every front rollup, up to two.
      {{"BACK GLASS", "LEFT FRONT ROLLUP", "PASSENGER FRONT ROLLUP", "X FRONT ROLLUP"},
       {"LEFT FRONT ROLLUP", "PASSENGER FRONT ROLLUP"}},
      {{"WINDSHIELD", "DRIVER FRONT ROLLUP"}, {"DRIVER FRONT ROLLUP"}},
      {{"WINDSHIELD", "BACK GLASS"}, Json::array()},
      {Json::array(), Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(typical_selected(c.names), c.want) << c.names.dump();
}

TEST(TypicalSelection, NoKitIds) {
  for (const char* id : {"", "__clear__", "__none__", "__empty__"}) EXPECT_TRUE(is_no_kit_id(id));
  // The markers are matched exactly, so an upper-case one counts as an ordinary id.
  EXPECT_FALSE(is_no_kit_id("__CLEAR__"));
}

}  // namespace
}  // namespace vm
