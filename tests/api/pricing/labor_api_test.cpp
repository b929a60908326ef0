// Labor suggestions over HTTP against the loopback stand-ins of the geocoder and the search
// service (scripts/peers/geocoder and web-search: VM_GEOCODER_URL/_CA, VM_WEB_SEARCH_URL/_CA).
#include <unistd.h>

#include <cstdlib>

#include "api_harness.h"
#include "core/http_client.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns an unset variable into an empty string. Building a std::string from the null pointer that
// getenv returns would be undefined behaviour.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class LaborApi : public ApiTest {
 protected:
  // The addresses and the tag are filled in before the base SetUp runs, because prepare() builds
  // the settings from them.
  void SetUp() override {
    geo_ = env_text("VM_GEOCODER_URL");
    search_ = env_text("VM_WEB_SEARCH_URL");
    // GTEST_SKIP returns from SetUp at once and the test body is not run. The check also comes
    // before the loop below, since back() on an empty string is undefined.
    if (geo_.empty() || search_.empty())
      GTEST_SKIP() << "VM_GEOCODER_URL / VM_WEB_SEARCH_URL not set (scripts/peers)";
    while (search_.back() == '/') search_.pop_back();
    // Test name plus process id, for example "SimilarJobsAndNoLocation-4711". Two runs at the same
    // time therefore do not add to each other's request counts.
    tag_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid());
    ApiTest::SetUp();
  }
  void prepare() override {
    // Both authorities go into one PEM bundle, so a single file vouches for either service. seen()
    // uses the same bundle.
    write_text(root_ / "cacert.pem", read_text(env_text("VM_GEOCODER_CA")) +
                                         read_text(env_text("VM_WEB_SEARCH_CA")));
    Json settings = settings_;
    // An address already present in settings_ wins. This is how a derived fixture points the
    // server elsewhere before calling this method.
    if (!settings.contains("geocoder_url")) settings["geocoder_url"] = geo_ + "/t/" + tag_ + "/search";
    if (!settings.contains("web_search_url")) settings["web_search_url"] = search_ + "/t/" + tag_ + "/";
    write_text(data_ / "settings.json", dump_store(settings));
    // The one past job that the similar-job tests find: six pieces, a Ford F-150 and a single
    // labor line of 75.
    Json rec{{"id", "EST-20250101-090000"},
             {"vehicle", "2021 Ford F-150"},
             {"pieces", Json::array({"a", "b", "c", "d", "e", "f"})},
             {"line_items", {{{"desc", "Install labor (estimate)"}, {"amount", 75.0}}}},
             {"total", 75.0},
             {"created", "2025-01-01T09:00:00-05:00"}};
    write_text(data_ / "estimates" / "EST-20250101-090000.json", dump_store(rec));
  }
  Json seen(const std::string& base) {
    HttpResponse r = http_get(HttpSetup{"test", root_ / "cacert.pem"},
                              base + "/__requests?t=" + tag_, {5s, 100000});
    return parse_json(r.body).value_or(Json());
  }
  std::string geo_, search_, tag_;
  // Settings to start from. A derived fixture fills this before LaborApi::prepare() writes the
  // file.
  Json settings_ = Json::object();
};

TEST_F(LaborApi, AreaPricesFromThePublicServices) {
  const std::string springfield = "Springfield, Sangamon County, Illinois, United States";
  struct Case {
    const char* how;  // "get" or "post"
    std::string query;
    Json body;
    // Null means that no price is expected. The checks on "ok" and "source" are derived from it.
    Json suggested;
    std::string place;
    std::string message;
  } cases[] = {
      {"get", "?city=Springfield%20IL&vehicle=ford%20f-150", Json(), 150.0, springfield,
       "Suggested $150 from a public average within 150 miles of " + springfield +
           ". Apply to use it \u2014 your saved labor was not changed."},
      {"get", "?zip=90210&radius_miles=100", Json(), Json(),
       "Beverly Hills, Los Angeles County, California, 90210, United States",
       "No public average tint-install price found within 100 miles of Beverly Hills, Los "
       "Angeles County, California, 90210, United States. Your labor number was left unchanged."},
      {"post", "", Json{{"lat", 30.2672}, {"lon", -97.7431}}, 250.0, "Austin, Texas, 78701",
       "Suggested $250 from a public average within 150 miles of Austin, Texas, 78701. Apply to "
       "use it \u2014 your saved labor was not changed."},
      // Markup in a public text stays text; $180.50 is offered as $180 (ties to even).
      {"post", "", Json{{"lat", "44.01"}, {"lon", "-72.41"}, {"radius_miles", "100"}}, 180.5,
       "Corinth, Vermont, 05039",
       "Suggested $180 from a public average within 100 miles of Corinth, Vermont, 05039. Apply "
       "to use it \u2014 your saved labor was not changed."},
  };
  // The order of the table matters: the checks after the loop look at the last request, which
  // belongs to the Corinth case.
  for (const auto& c : cases) {
    // A get case carries its input in the query and a post case in the body; the unused one stays
    // empty.
    HttpResult r = std::string(c.how) == "get" ? get("/api/labor/suggest" + c.query)
                                               : post("/api/labor/suggest", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["saved_labor"], 75.0);
    EXPECT_EQ(j["place"], c.place) << c.query << c.body;
    const Json& a = j["area"];
    EXPECT_EQ(a["suggested"], c.suggested) << c.query << c.body;
    EXPECT_EQ(a["ok"], !c.suggested.is_null());
    EXPECT_EQ(a["place"], c.place);
    EXPECT_EQ(a["label"], "Suggested");
    // The source is reported only together with a price, so its key must be absent, not null, when
    // nothing was found.
    EXPECT_EQ(a.contains("source"), !c.suggested.is_null());
    EXPECT_EQ(a["message"], c.message);
  }
  // What the services were asked, in their documented query forms.
  Json geo = seen(geo_)["last"];
  // Coordinates are turned into a place by reverse lookup. The latitude and longitude were posted
  // as text and arrive in the query with the same digits.
  EXPECT_EQ(geo["path"], "/reverse");
  EXPECT_EQ(geo["query"], "format=json&lat=44.01&lon=-72.41");
  EXPECT_EQ(geo["headers"]["user-agent"].get<std::string>().rfind("Vellumark-Desk/", 0), 0u);
  Json search = seen(search_)["last"];
  EXPECT_EQ(search["query"],
            "q=average%20window%20tint%20installation%20cost%20Corinth%2C%20Vermont%2C%2005039"
            "&format=json&no_html=1&no_redirect=1");
  // Four cases, four requests to each service. The search is asked even for Beverly Hills, where
  // it yields no price. A new case in the table changes both counts.
  EXPECT_EQ(seen(geo_)["count"], 4);
  EXPECT_EQ(seen(search_)["count"], 4);
}

TEST_F(LaborApi, SimilarJobsAndNoLocation) {
  // The GET form names the count "pieces", while the POST form below names it "piece_count".
  HttpResult r = get("/api/labor/suggest?vehicle=Ford%20F-150&pieces=9");
  Json j = r.json();
  ASSERT_EQ(j["similar_jobs"].size(), 1u) << r.body;
  EXPECT_EQ(j["similar_jobs"][0]["labor"], 75.0);
  // "Ford F-150" finds the recorded "2021 Ford F-150" without the year, and the vehicle is given
  // as the reason although nine pieces were asked for and the job has six.
  EXPECT_EQ(j["similar_jobs"][0]["match"], "vehicle");
  EXPECT_EQ(j["place"], nullptr);
  EXPECT_EQ(j["shop_location"], "");
  EXPECT_EQ(j["radius_miles"], 150);
  EXPECT_EQ(j["area"], (Json{{"ok", false},
                             {"suggested", nullptr},
                             {"label", "Suggested"},
                             {"message", "Set shop location in Admin. Comparison radius is 150 "
                                         "miles. Your labor number was left unchanged."}}));
  // Six pieces match by pieces with another vehicle.
  j = post("/api/labor/suggest", {{"vehicle", "Mini Cooper"}, {"piece_count", 8}}).json();
  ASSERT_EQ(j["similar_jobs"].size(), 1u);
  EXPECT_EQ(j["similar_jobs"][0]["match"], "pieces");
  EXPECT_EQ(seen(geo_)["count"], 0) << "no place: no outside request";
  EXPECT_EQ(seen(search_)["count"], 0);
}

class LaborServicesDown : public LaborApi {
 protected:
  void prepare() override {
    settings_ = Json{{"geocoder_url", "http://127.0.0.1:9/search"},
                     {"web_search_url", "http://127.0.0.1:9/"},
                     {"shop_location", "Springfield IL"},
                     {"labor", 82.5}};
    LaborApi::prepare();
  }
};

TEST_F(LaborServicesDown, TheQueryTextStandsInAndNothingIsSuggested) {
  const std::string before = read_text(data_ / "settings.json");
  HttpResult r = get("/api/labor/suggest?vehicle=2021%20Ford%20F-150");
  ASSERT_EQ(r.status, 200);
  Json j = r.json();
  EXPECT_EQ(j["saved_labor"], 82.5);
  // With no answer from the geocoder, the shop location is used as typed and appears in the
  // message in place of a full place name.
  EXPECT_EQ(j["place"], "Springfield IL");
  EXPECT_EQ(j["shop_location"], "Springfield IL");
  EXPECT_EQ(j["area"]["ok"], false);
  EXPECT_EQ(j["area"]["suggested"], nullptr);
  EXPECT_EQ(j["area"]["message"],
            "No public average tint-install price found within 150 miles of Springfield IL. Your "
            "labor number was left unchanged.");
  // Similar jobs come from the stored estimates, so they are still offered while both services
  // fail.
  EXPECT_EQ(j["similar_jobs"].size(), 1u);
  // Suggestions never change the saved labor.
  EXPECT_EQ(get("/api/state").json()["settings"]["labor"], 82.5);
  // Compares the whole file text, so a rewrite that changed any other setting or the formatting
  // would also fail.
  EXPECT_EQ(read_text(data_ / "settings.json"), before);
}

}  // namespace
}  // namespace vm::testing
