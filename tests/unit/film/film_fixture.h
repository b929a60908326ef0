// A fresh STATE and data folder per test, for the catalog and roll operations that store files.
#pragma once

#include "app_shell/state.h"
#include "core/fs.h"
#include "shop_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vm::testing {

class FilmFixture : public ShopFolderTest {
 protected:
  Json read_data(const std::string& name) {
    return _load_json(paths().output / name, Json());
  }
  void write_data(const std::filesystem::path& p, const std::string& text) {
    atomic_write(p, text);
  }
};

}  // namespace vm::testing
