// A temporary ROOT and data folder with STATE at its defaults, under the state lock.
#pragma once

#include "app_shell/state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class KitsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm-kits-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = fs::canonical(tmpl);
    root_ = tmp_ / "root";
    data_ = tmp_ / "data";
    fs::create_directories(root_);
    fs::create_directories(data_);
    Paths p;
    p.root = root_;
    p.static_dir = root_ / "static";
    p.output = data_;
    set_paths(p);
    lock_ = lock_state();
    reset_state();
  }
  void TearDown() override {
    lock_.unlock();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path tmp_, root_, data_;
  StateLock lock_;
};

}  // namespace vm::testing
