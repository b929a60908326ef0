// A fresh STATE and data folder per test, for the record operations that store files.
#pragma once

#include "app_shell/state.h"
#include "core/fs.h"
#include "shop_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vm::testing {

class InvoicesFixture : public ShopFolderTest {
 protected:
  InvoicesFixture() : ShopFolderTest(/*hold_lock=*/false) {}
  void SetUp() override {
    ShopFolderTest::SetUp();
    // The record tests keep ROOT and the data folder in one place.
    tmp_ = data_;
  }
  // One roll, active, with `remaining_ft` feet left and 8.0 per foot.
  void one_roll(double remaining_ft) {
    StateLock lock = lock_state();
    STATE()["rolls"] = Json::array({Json{{"id", "ROLL-001"}, {"active", true},
                                         {"brand", "Geoshield"}, {"line", "Apex Ultra"},
                                         {"vlt_pct", 5}, {"width_in", 40.0},
                                         {"length_ft", 100.0}, {"remaining_ft", remaining_ft},
                                         {"price_per_ft", 8.0}}});
    STATE()["active_roll_id"] = "ROLL-001";
  }
  Json stored(const std::string& id) {
    auto bytes = read_file(tmp_ / "estimates" / (id + ".json"));
    return bytes ? parse_json(*bytes).value_or(Json()) : Json();
  }
};

}  // namespace vm::testing
