// Fresh module state and data folder per test, for the record operations that store files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_shell/state.h"
#include "core/fs.h"
#include "film/rolls.h"
#include "invoices/estimate_writer.h"
#include "shop_folder.h"

namespace vm::testing {

class InvoicesFixture : public ShopFolderTest {
 protected:
  InvoicesFixture() : ShopFolderTest(/*hold_lock=*/true) {}
  void SetUp() override {
    ShopFolderTest::SetUp();
    // The record tests keep ROOT and the data folder in one place.
    tmp_ = data_;
  }
  // One roll, active, with `remaining_ft` feet left and 8.0 per foot.
  void one_roll(double remaining_ft) {
    rolls_state(lock_).rolls = Json::array({Json{{"id", "ROLL-001"},
                                                 {"active", true},
                                                 {"brand", "Geoshield"},
                                                 {"line", "Apex Ultra"},
                                                 {"vlt_pct", 5},
                                                 {"width_in", 40.0},
                                                 {"length_ft", 100.0},
                                                 {"remaining_ft", remaining_ft},
                                                 {"price_per_ft", 8.0}}});
    rolls_state(lock_).active_id = "ROLL-001";
  }
  // The record a cut of `used_in` inches of the current job writes.
  Json write(double used_in) {
    EstimateJob job = current_estimate_job(lock_);
    job.used_in = used_in;
    return write_estimate(lock_, job);
  }
  Json stored(const std::string& id) {
    auto bytes = read_file(tmp_ / "estimates" / (id + ".json"));
    return bytes ? parse_json(*bytes).value_or(Json()) : Json();
  }
};

}  // namespace vm::testing
