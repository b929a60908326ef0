// A fresh STATE and data folder per test, for the catalog and roll operations that store files.
#pragma once

#include "app_shell/state.h"
#include "core/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vm::testing {

class FilmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellumark-film-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    Paths p;
    p.root = tmp_ / "root";
    p.static_dir = p.root / "static";
    p.output = tmp_ / "data";
    std::filesystem::create_directories(p.root);
    std::filesystem::create_directories(p.output);
    set_paths(p);
    lock_ = lock_state();
    reset_state();
  }
  void TearDown() override {
    lock_.unlock();
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }
  Json read_data(const std::string& name) {
    return _load_json(paths().output / name, Json());
  }
  void write_data(const std::filesystem::path& p, const std::string& text) {
    atomic_write(p, text);
  }
  std::filesystem::path tmp_;
  StateLock lock_;
};

}  // namespace vm::testing
