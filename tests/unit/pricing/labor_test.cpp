// Labor suggestions without the outside services: the labor line of a record, the radius, the
// prices read from a public text, and the similar jobs of the estimates folder.
#include <gtest/gtest.h>

#include "../../support/shop_folder.h"
#include "core/json.h"
#include "kits/job_state.h"
#include "pricing/labor_suggest.h"

namespace vm::testing {
namespace {

TEST(Labor, LaborAmountOfARecord) {
  auto line = [](Json desc, Json amount) { return Json{{"desc", desc}, {"amount", amount}}; };
  struct Case {
    Json rec;
    std::optional<double> labor;
  } cases[] = {
      {{{"line_items", {line("Film", 120), line("Install labor (estimate)", 75.0)}}}, 75.0},
      {{{"line_items", {line("INSTALL", "80.456")}}}, 80.46},
      {{{"line_items", {line("Labor", "n/a"), line("Labor again", 60)}}}, 60.0},
      {{{"line_items", Json::array()}, {"lines", {{{"description", "labor"}, {"amount", 9}}}}}, 9.0},
      {{{"line_items", {line("Film", 120)}}}, std::nullopt},
      {{{"line_items", "labor"}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_labor_amount(c.rec), c.labor) << c.rec;
}

// The answer is one of two values. A request that reads as 100 gives 100, and 100.9 counts as 100;
// other requests give 150, even unreadable text such as "abc" with a setting of 100. The setting
// is consulted when the request is blank or null, and a missing or unreadable setting gives 150.
TEST(Labor, RadiusIs100Or150) {
  struct Case {
    Json asked, setting;
    int miles;
  } cases[] = {{100, 150, 100},   {"100", 150, 100},  {100.9, 150, 100}, {120, 100, 150},
               {150, 100, 150},   {200, 100, 150},    {"abc", 100, 150}, {"", 100, 100},
               {Json(), 100, 100}, {Json(), Json(), 150}, {Json(), "x", 150}};
  for (const auto& c : cases)
    EXPECT_EQ(labor_radius_miles(Json{{"radius_miles", c.asked}}, c.setting), c.miles)
        << c.asked << " " << c.setting;
}

// Both ends of the accepted range are tested: 40 and 2500 are kept, while 25 and 2500.01 are
// dropped. A space after the dollar sign is allowed, and a sign with no figure behind it is
// ignored.
TEST(Labor, PricesInAPublicText) {
  struct Case {
    const char* text;
    std::vector<double> prices;
  } cases[] = {
      {"Tinting costs $150 to $400 for a sedan.", {150, 400}},
      {"Film from $25 a roll; a fleet $3000.", {}},
      {"$ 180.50 & up, $99.9 or $40 or $2500 but not $2500.01", {180.5, 99.9, 40, 2500}},
      // A figure that goes on is not read as a shorter one.
      {"a showroom $25000, a tower $150,000, a car $1,200", {}},
      {"$$60 and $ 7 and $", {60}},
  };
  for (const auto& c : cases) EXPECT_EQ(labor_prices_in_text(c.text), c.prices) << c.text;
}

class LaborJobs : public ShopFolderTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the code below uses its data folder and lock.
    ShopFolderTest::SetUp();
    auto rec = [](const char* id, const char* vehicle, int pieces, Json labor) {
      Json names = Json::array();
      for (int i = 0; i < pieces; ++i) names.push_back("P" + std::to_string(i));
      Json lines = Json::array({Json{{"desc", "Film"}, {"amount", 100}}});
      // A null labor leaves the labor line out, which makes a record that similar_jobs has to pass
      // over.
      if (!labor.is_null()) lines.push_back(Json{{"desc", "Install labor (estimate)"}, {"amount", labor}});
      // The created date is cut from the id: eight characters from position 4 of
      // EST-20250101-090000 give 20250101.
      return dump_store(Json{{"id", id}, {"vehicle", vehicle}, {"pieces", names},
                             {"line_items", lines}, {"total", 175.5},
                             {"created", std::string(id).substr(4, 8)}});
    };
    fs::path est = data_ / "estimates";
    write_file(est / "EST-20250101-090000.json", rec("EST-20250101-090000", "2021 Ford F-150", 6, 75));
    write_file(est / "EST-20250201-090000.json", rec("EST-20250201-090000", "Tesla Model 3", 5, 90));
    write_file(est / "EST-20250301-090000.json", rec("EST-20250301-090000", "Honda Civic", 12, 60));
    write_file(est / "EST-20250401-090000.json", rec("EST-20250401-090000", "2021 Ford F-150", 6, nullptr));
    // This file and the next two must not turn up as jobs: one is broken JSON, the others are an
    // index and a checkout record beside a real estimate.
    write_file(est / "EST-20250501-090000.json", "{broken");
    write_file(est / "index.json", R"({"invoices": []})");
    write_file(est / "EST-20250101-090000.checkout.json", R"({"url": "https://x", "amount_cents": 7500})");
    Job& job = current_job(lock_);
    // The doubled space and the different capitals check that vehicles are compared without regard
    // to either.
    job.vehicle = "2021  FORD f-150";
    job.selected = Json::array({"a", "b", "c", "d"});
  }
  // Joins each id with the reason for its match, so one comparison checks the order, the choice
  // and the kind of match.
  std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["id"].get<std::string>() + ":" + r["match"].get<std::string>());
    return out;
  }
};

// The selection has 4 pieces, so the Tesla with 5 is close enough by count, while the Ford with 6
// comes in by its vehicle. The newer Ford estimate has no labor line and is left out.
TEST_F(LaborJobs, SimilarJobsNewestFirst) {
  Json rows = similar_jobs(lock_, "", Json());
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"EST-20250201-090000:pieces",
                                                 "EST-20250101-090000:vehicle"}));
  // The whole row is compared, so a key added to or dropped from the result fails here.
  EXPECT_EQ(rows[1], (Json{{"id", "EST-20250101-090000"}, {"vehicle", "2021 Ford F-150"},
                           {"piece_count", 6}, {"labor", 75.0}, {"total", 175.5},
                           {"created", "20250101"}, {"match", "vehicle"}}));
  EXPECT_EQ(similar_jobs(lock_, "", Json(), 1).size(), 1u);
  // A count of 12 finds the Civic by pieces; an unreadable count is the selection's 4.
  EXPECT_EQ(ids(similar_jobs(lock_, "", "12")),
            (std::vector<std::string>{"EST-20250301-090000:pieces", "EST-20250101-090000:vehicle"}));
  EXPECT_EQ(ids(similar_jobs(lock_, "", "four")), ids(rows));
  // Another vehicle, and no piece count at all (0 matches nothing by pieces).
  current_job(lock_).selected = Json::array();
  // Part of a vehicle name is enough, in other capitals too: "model 3" finds "Tesla Model 3".
  EXPECT_EQ(ids(similar_jobs(lock_, "model 3", Json())),
            (std::vector<std::string>{"EST-20250201-090000:vehicle"}));
  // A missing folder must give an empty array, not an error or null.
  fs::remove_all(data_ / "estimates");
  EXPECT_EQ(similar_jobs(lock_, "", Json()), Json::array());
}

}  // namespace
}  // namespace vm::testing
