// A temporary ROOT (tmp/root) and data folder (tmp/data) with STATE at its defaults, for unit
// tests of operations that read and store files. With `hold_lock` the test body runs under the
// state lock, as routes call these operations.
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

class ShopFolderTest : public ::testing::Test {
 protected:
  explicit ShopFolderTest(bool hold_lock = true) : hold_lock_(hold_lock) {}

  void SetUp() override {
    char tmpl[] = "/tmp/vellumark-unit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = fs::canonical(tmpl);
    root_ = tmp_ / "root";
    data_ = tmp_ / "data";
    fs::create_directories(root_);
    fs::create_directories(data_ / "estimates");
    Paths p;
    p.root = root_;
    p.static_dir = root_ / "static";
    p.output = data_;
    set_paths(p);
    lock_ = lock_state();
    reset_state(lock_);
    if (!hold_lock_) lock_.unlock();
  }
  void TearDown() override {
    if (lock_.owns_lock()) lock_.unlock();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  fs::path tmp_, root_, data_;
  StateLock lock_;

 private:
  bool hold_lock_;
};

}  // namespace vm::testing
