// Small pattern files written per test: a rectangle of a chosen size and root sizing.
#pragma once

#include "app_shell/state.h"
#include "shop_folder.h"
#include "core/numbers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm::testing {

namespace fs = std::filesystem;

// A rectangle w by h user units; `size` the root's width/height attributes ("" for none).
inline std::string rect_svg(double w, double h, const std::string& size = "") {
  std::string W = float_text(w), H = float_text(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + " viewBox=\"0 0 " + W + " " + H +
         "\"><path d=\"M0,0 L" + W + ",0 L" + W + "," + H + " L0," + H + " Z\"/></svg>";
}

// A temporary ROOT and data folder, STATE at its defaults.
class ScaleFixture : public ShopFolderTest {
 protected:
  // A unitless file read at 96 units per inch: w by h inches.
  fs::path unitless(const std::string& name, double w_in, double h_in) {
    fs::path p = tmp_ / "root" / "kits" / "k" / name;
    write_file(p, rect_svg(w_in * 96, h_in * 96));
    return p;
  }
};

}  // namespace vm::testing
