#include "cutter_core/hpgl.h"

#include <gtest/gtest.h>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

TEST(Hpgl, HalfInchSquareIsExactly80Bytes) {
  const Polylines square{{{0.5, 0.5}, {1.0, 0.5}, {1.0, 1.0}, {0.5, 1.0}, {0.5, 0.5}}};
  const std::string out = hpgl_from_segments(square);
  EXPECT_EQ(out, "IN;SP1;PU;PU508,508;PD508,508,1016,508,1016,1016,508,1016,508,508;PU508,508;SP0;");
  EXPECT_EQ(out.size(), 80u);
}

TEST(Hpgl, EmptyListIsTheBareFrame) { EXPECT_EQ(hpgl_from_segments({}), "IN;SP1;PU;SP0;"); }

}  // namespace
}  // namespace vm::cutter
