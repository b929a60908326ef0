// Small pattern files written per test: a rectangle of a chosen size and root sizing.
#pragma once

#include "app_shell/state.h"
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

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A temporary ROOT and data folder, STATE at its defaults.
class ScaleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-scale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    fs::create_directories(tmp_ / "root");
    fs::create_directories(tmp_ / "data");
    Paths p;
    p.root = tmp_ / "root";
    p.static_dir = p.root / "static";
    p.output = tmp_ / "data";
    set_paths(p);
    lock_ = lock_state();
    reset_state();
  }
  void TearDown() override {
    lock_.unlock();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  // A unitless file read at 96 units per inch: w by h inches.
  fs::path unitless(const std::string& name, double w_in, double h_in) {
    fs::path p = tmp_ / "root" / "kits" / "k" / name;
    write_file(p, rect_svg(w_in * 96, h_in * 96));
    return p;
  }
  fs::path tmp_;
  StateLock lock_;
};

}  // namespace vm::testing
