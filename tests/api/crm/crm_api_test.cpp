// The customer routes over HTTP: the list, save, delete, the job's contact form, a cut that
// brings the list up to date, and VIN decoding against the loopback stand-in of
// scripts/peers/vin-decoder (VM_VIN_DECODER_URL, VM_VIN_DECODER_CA).
#include <future>
#include <regex>

#include "../cut/cut_fixture.h"
#include "api_harness.h"
#include "app_shell/state.h"
#include "core/http_client.h"
#include "crm/vin_decode.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names come back in iteration order and the tests compare them with an ordered list, so a reply
// with the right keys in another order fails. The expected "ok" before "customers" holds only
// because Json keeps insertion order instead of sorting.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// Used with regex_match, so the whole id must be exactly twelve lower-case hex digits.
const std::regex HEX12("[0-9a-f]{12}");
// Whole seconds with an explicit +00:00 offset: a trailing Z or fractional seconds would not
// match.
const std::regex UTC_STAMP(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");

// Fixture with two stored customers, Ana first and Bo second. Both records leave out fields such
// as notes, and Ana has a key the app does not know (company), so the tests can tell completing a
// record from rewriting it.
class CrmApi : public ApiTest {
 protected:
  void prepare() override {
    // Hand-written, not in the store form: a write of the file shows in its bytes.
    write_text(data_ / "customers.json",
               R"([{"id": "aaaaaaaaaaaa", "first": "Ana", "last": "Diaz", "email": "ana@x.com",
 "phone": "(555) 123-4567", "company": "Diaz Old Co", "vehicles": [{"label": "2021 Ford F-150",
 "model": "F-150", "vin": "1FTFW1E50MFA12345"}], "jobs": []},
 {"id": "bbbbbbbbbbbb", "first": "Bo", "business": "Acme Fleet", "vehicles": [], "jobs": []}])");
  }
  // Reads the disk again on each call, so a test compares what was really saved with what the
  // reply claims. Text that does not parse becomes null, and the comparison then fails.
  Json file() { return parse_json(read_text(data_ / "customers.json")).value_or(Json()); }
  Json state() { return get("/api/state").json(); }
  // The query goes into the URL as it stands, so the caller must percent-encode it. Ids keep the
  // order of the reply, which makes the expectations check order too.
  std::vector<std::string> found(const std::string& q) {
    std::vector<std::string> ids;
    // Held in a variable because the loop below walks references into it.
    Json reply = get("/api/crm?q=" + q).json();
    for (const auto& c : reply["customers"]) ids.push_back(c["id"]);
    return ids;
  }
};

TEST_F(CrmApi, ListAndSearch) {
  HttpResult r = get("/api/crm");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(keys_of(r.json()), (std::vector<std::string>{"ok", "customers"}));
  const Json list = r.json()["customers"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["company"], "Diaz Old Co");  // kept as stored
  EXPECT_EQ(list[0]["notes"], "");               // completed at start-up
  // Lower case finds the stored "F-150" of a vehicle, and the next search finds the business "Acme
  // Fleet" from capitals: matching ignores case and reaches past the name fields.
  EXPECT_EQ(found("f-150"), (std::vector<std::string>{"aaaaaaaaaaaa"}));
  EXPECT_EQ(found("ACME"), (std::vector<std::string>{"bbbbbbbbbbbb"}));
  // Part of the stored phone "(555) 123-4567", punctuation included.
  EXPECT_EQ(found("123-45"), (std::vector<std::string>{"aaaaaaaaaaaa"}));
  EXPECT_EQ(found("nobody"), (std::vector<std::string>{}));
  // An encoded blank is no search term, so the whole list comes back in stored order.
  EXPECT_EQ(found("%20"), (std::vector<std::string>{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
  EXPECT_EQ(state()["customers"], list);
}

TEST_F(CrmApi, SaveCreatesAndEditsInPlace) {
  // Each value needs tidying: the name has blanks around it, the percent is a string and the
  // amount is zero. They must come back as "Cy", the number 15.0 and null, a zero amount counting
  // as no discount.
  HttpResult r = post("/api/crm/save", Json{{"first", " Cy "},
                                            {"email", "cy@x.com"},
                                            {"discount_percent", "15"},
                                            {"discount_amount", 0}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"ok", "customer", "customers"}));
  const Json& c = j["customer"];
  // Copied out, since c refers into j and the edit further down assigns a new reply to j; the id
  // is still needed after that.
  const std::string id = c["id"];
  EXPECT_TRUE(std::regex_match(id, HEX12)) << id;
  EXPECT_EQ(c["first"], "Cy");
  EXPECT_EQ(c["discount_percent"], 15.0);
  EXPECT_EQ(c["discount_amount"], nullptr);
  EXPECT_EQ(c["vehicles"], Json::array());
  EXPECT_EQ(c["jobs"], Json::array());
  EXPECT_TRUE(std::regex_match(c["created"].get<std::string>(), UTC_STAMP));
  EXPECT_EQ(j["customers"].size(), 3u);
  // By the time the reply arrives the list is on disk, equal to the one in the reply.
  EXPECT_EQ(file(), j["customers"]);
  // The job had no chosen customer: it takes this one, whole.
  Json contact = state()["customer"];
  // No contact was posted for the job, so this id can only have come from the save itself.
  EXPECT_EQ(contact["id"], id);
  EXPECT_EQ(contact["first"], "Cy");
  EXPECT_EQ(contact["last"], "");

  // An edit touches only the keys sent, and unknown keys survive.
  j = post("/api/crm/save", Json{{"id", " aaaaaaaaaaaa "},
                                 {"notes", " waxed hood "},
                                 {"phone", nullptr},
                                 {"discount_amount", "25"}})
          .json();
  // The id was sent with blanks around it and still finds Ana. A null phone was sent, so it is
  // cleared to an empty string; the first name was not sent and stays.
  const Json& ana = j["customer"];
  EXPECT_EQ(ana["notes"], "waxed hood");
  EXPECT_EQ(ana["phone"], "");
  EXPECT_EQ(ana["first"], "Ana");
  EXPECT_EQ(ana["company"], "Diaz Old Co");
  EXPECT_EQ(ana["discount_amount"], 25.0);
  // Ana had no percent and the edit sends none, so the key stays absent rather than turning up as
  // null, as the zero amount did on the new customer.
  EXPECT_FALSE(ana.contains("discount_percent"));
  // The edited record keeps its place at the head of the file.
  EXPECT_EQ(file()[0], ana);
  // The job belongs to Cy: Ana's save leaves its contact alone.
  EXPECT_EQ(state()["customer"]["id"], id);

  // An unknown id makes a new customer with a fresh id.
  j = post("/api/crm/save", Json{{"id", "ffffffffffff"}, {"first", "Di"}}).json();
  EXPECT_NE(j["customer"]["id"], "ffffffffffff");
  // Two seeded customers, then Cy, then Di.
  EXPECT_EQ(j["customers"].size(), 4u);
}

TEST_F(CrmApi, DeleteOneAndMany) {
  // The single delete tells a missing or blank id (400) from an id that nobody has (404).
  struct Case {
    Json body;
    int status;
    Json reply;
  } one[] = {
      {Json::object(), 400, Json{{"ok", false}, {"error", "Customer ID is required."}}},
      {Json{{"id", "  "}}, 400, Json{{"ok", false}, {"error", "Customer ID is required."}}},
      {Json{{"id", "zz"}}, 404, Json{{"ok", false}, {"error", "Customer not found."}}},
  };
  // Taken before the first refused request and compared after the last call that removes nothing,
  // so one comparison covers the single deletes, the refused lists and the unknown id.
  const std::string before = read_text(data_ / "customers.json");
  for (const auto& c : one) {
    HttpResult r = post("/api/crm/delete", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.json(), c.reply) << c.body.dump();
  }
  // Status is 400 throughout, so only the body and the message vary. A non-empty string or an
  // object under ids is the wrong type, while an empty string, a missing key or a list holding
  // only a blank and a null all count as no ids.
  struct BulkCase {
    Json body;
    const char* error;
  } refused[] = {
      {Json{{"ids", "aaaaaaaaaaaa"}}, "ids must be a list."},
      {Json{{"ids", Json{{"a", 1}}}}, "ids must be a list."},
      {Json{{"ids", Json::array()}}, "At least one customer ID is required."},
      {Json::object(), "At least one customer ID is required."},
      {Json{{"ids", ""}}, "At least one customer ID is required."},
      {Json{{"ids", {" ", nullptr}}}, "At least one customer ID is required."},
  };
  for (const auto& c : refused) {
    HttpResult r = post("/api/crm/delete-bulk", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", c.error}})) << c.body.dump();
  }
  // An unknown id is no error here: the single delete answers 404, the bulk one succeeds and names
  // the id under missing.
  HttpResult r = post("/api/crm/delete-bulk", Json{{"ids", {"zz"}}});
  EXPECT_EQ(r.json(),
            (Json{{"ok", true}, {"deleted", Json::array()}, {"missing", {"zz"}}, {"count", 0}}));
  EXPECT_EQ(read_text(data_ / "customers.json"), before) << "nothing removed, nothing written";

  // Bo's id comes twice, once with blanks, and "zz" twice, with an empty string between them.
  // After trimming and dropping repeats and empties, one id is deleted, one is missing and the
  // count is 1.
  r = post("/api/crm/delete-bulk",
           Json{{"ids", {"bbbbbbbbbbbb", " bbbbbbbbbbbb ", "", "zz", "zz"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(),
            (Json{{"ok", true}, {"deleted", {"bbbbbbbbbbbb"}}, {"missing", {"zz"}}, {"count", 1}}));
  r = post("/api/crm/delete", Json{{"id", "aaaaaaaaaaaa"}});
  EXPECT_EQ(r.json(), (Json{{"ok", true}, {"deleted", "aaaaaaaaaaaa"}}));
  // Removing the last customer leaves an empty list in the file, not a missing or null one.
  EXPECT_EQ(file(), Json::array());
}

TEST_F(CrmApi, ContactFormSetsTheJobsCustomer) {
  // Matched by its phone digits; every contact field is written, the VIN only when given.
  HttpResult r = post("/api/customer", Json{{"first", "Ana"},
                                            {"last", "Diaz"},
                                            {"phone", "555.123.4567"},
                                            {"vin", "1ftfw1e50-mfa12345"},
                                            {"discount_percent", ""},
                                            {"vehicle_label", "2021 Ford F-150"},
                                            {"vehicle_year", "2021"},
                                            {"vehicle_make", "Ford"},
                                            {"vehicle_model", "F-150"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"ok", "customer", "customer_record",
                                                  "customer_id", "customers"}));
  EXPECT_EQ(j["customer_id"], "aaaaaaaaaaaa");
  // The job's contact keeps phone and VIN as typed, while the vehicle on the customer record holds
  // the VIN in its normal form. Fields the form did not send are present as empty strings.
  EXPECT_EQ(j["customer"], (Json{{"first", "Ana"},
                                 {"last", "Diaz"},
                                 {"business", ""},
                                 {"email", ""},
                                 {"phone", "555.123.4567"},
                                 {"address", ""},
                                 {"vin", "1ftfw1e50-mfa12345"}}));
  // A reference into j, valid only until the next reply is assigned to j below.
  const Json& rec = j["customer_record"];
  EXPECT_EQ(rec["email"], "");  // the form is the whole contact
  // The form sent an empty string, which is stored as no discount.
  EXPECT_EQ(rec["discount_percent"], nullptr);
  ASSERT_EQ(rec["vehicles"].size(), 1u) << "the same VIN is the same vehicle";
  // "1ftfw1e50-mfa12345" in capitals and without the hyphen equals the stored VIN, so the form
  // updates that vehicle instead of adding one.
  EXPECT_EQ(rec["vehicles"][0]["vin"], "1FTFW1E50MFA12345");
  EXPECT_EQ(rec["vehicles"][0]["year"], "2021");  // filled in, the stored label kept
  EXPECT_EQ(rec["vehicles"][0]["label"], "2021 Ford F-150");
  EXPECT_EQ(state()["customer"], j["customer"]);
  EXPECT_EQ(file(), j["customers"]);

  // customer_id wins over a match; a new VIN is a second vehicle.
  j = post("/api/customer", Json{{"customer_id", "bbbbbbbbbbbb"},
                                 {"first", "Ana"},
                                 {"last", "Diaz"},
                                 {"vehicle", {{"vin", "5yj3e1ea7kf317000"}, {"label", "Model 3"}}}})
          .json();
  // The name alone would point to Ana's record; the id sends the contact to Bo's instead.
  EXPECT_EQ(j["customer_id"], "bbbbbbbbbbbb");
  // The form carried no business, so the stored "Acme Fleet" is cleared, just as the e-mail was
  // above.
  EXPECT_EQ(j["customer_record"]["business"], "");
  // Here the vehicle comes as a nested object instead of vehicle_ fields, and its VIN is put in
  // capitals all the same.
  EXPECT_EQ(j["customer_record"]["vehicles"][0]["vin"], "5YJ3E1EA7KF317000");
  EXPECT_EQ(j["customer_record"]["vehicles"][0]["label"], "Model 3");

  // A contact with no identity matches nobody: a new, empty customer each time.
  for (int i = 0; i < 2; ++i) {
    j = post("/api/customer", Json::object()).json();
    EXPECT_EQ(j["customer_record"]["first"], "");
    EXPECT_FALSE(j["customer_record"].contains("vin"));
    EXPECT_EQ(j["customer_record"]["discount_amount"], nullptr);
  }
  // The two seeded customers plus one for each empty form; the posts for Ana and Bo added none.
  EXPECT_EQ(file().size(), 4u);
}

class CrmCut : public NoQueueCutShop {
 protected:
  // A cut with this contact; no cutter answers, so the shop records it as cut by hand.
  Json cut(const Json& customer) {
    // Two steps: the cut route hands out a cut_id, and only recording that id yields the estimate
    // returned here.
    Json sent = post("/api/cut", Json{{"customer", customer}}).json();
    return post("/api/cut/record", Json{{"cut_id", sent["cut_id"]}}).json()["estimate"];
  }
};

TEST_F(CrmCut, EveryCutBringsTheCustomerListUpToDate) {
  load_kit(Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  // The phone has no brackets here; both cuts reduce to the digits 5551234567, which ties them to
  // one customer.
  Json first = cut(Json{{"first", "Ana"}, {"email", "ana@x.com"}, {"phone", "555 123 4567"}});
  // The second cut carries only the phone, in other punctuation.
  Json second = cut(Json{{"phone", "(555) 123-4567"}});
  // Stops the test here if either cut gave no estimate, since the checks below compare their ids.
  ASSERT_TRUE(first.contains("id") && second.contains("id"));
  Json list = get("/api/crm").json()["customers"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const Json& c = list[0];
  // The second cut sent neither name nor e-mail, and both survive: a cut adds to the customer,
  // where the contact form replaces the contact.
  EXPECT_EQ(c["first"], "Ana");
  EXPECT_EQ(c["email"], "ana@x.com");
  ASSERT_EQ(c["jobs"].size(), 2u);
  // Jobs are kept newest first, so the second cut is at the head.
  EXPECT_EQ(c["jobs"][0]["id"], second["id"]);
  EXPECT_EQ(c["jobs"][1]["id"], first["id"]);
  EXPECT_EQ(c["jobs"][1]["pieces"], first["pieces"]);
  EXPECT_EQ(c["jobs"][1]["used_ft"], first["used_ft"]);
  // Both cuts were for the same vehicle, so it is listed once although there are two jobs.
  EXPECT_EQ(c["vehicles"].size(), 1u);
  EXPECT_EQ(c["vehicles"][0]["label"], "2021 Ford F-150");
  EXPECT_EQ(c["vehicles"][0]["model"], "F-150");
}

// ---- VIN decoding against the stand-in -----------------------------------------------------

class VinDecodeApi : public ApiTest {
 protected:
  // Fills the members before the base SetUp runs, because prepare reads ca_ and url_. Without a
  // decoder URL the skip returns at once and the base SetUp is not reached.
  void SetUp() override {
    const std::string url = env_or("VM_VIN_DECODER_URL");
    ca_ = env_or("VM_VIN_DECODER_CA");
    if (url.empty()) GTEST_SKIP() << "VM_VIN_DECODER_URL is not set (scripts/peers/vin-decoder)";
    // Tests run side by side on the one stand-in: each has its own prefix, and so its own count.
    host_ = url.substr(0, url.find("/api/vehicles/"));
    // The test name separates the tests of one run and the process id separates runs, as in
    // "FailuresChangeNothing-4242".
    tag_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid());
    url_ = host_ + "/t/" + tag_ + "/api/vehicles/";
    ApiTest::SetUp();
  }
  // The timeout is set through a free function and would outlast the fixture, so a test that
  // shortened it must not pass it on to the next one.
  void TearDown() override {
    set_vin_decode_timeout(VIN_DECODE_TIMEOUT);
    ApiTest::TearDown();
  }
  void prepare() override {
    fs::copy_file(ca_, root_ / "cacert.pem");
    write_text(data_ / "settings.json", dump_store(Json{{"vin_decoder_url", url_}}));
    write_text(data_ / "customers.json", dump_store(Json::array({Json{{"id", "aaaaaaaaaaaa"},
                                                                      {"first", "Ana"},
                                                                      {"email", "ana@x.com"},
                                                                      {"vehicles", Json::array()},
                                                                      {"jobs", Json::array()}}})));
  }
  // What the stand-in has seen: {"count", "last": {"path", "query", "user_agent"}}.
  Json seen() {
    HttpResponse r =
        http_get(HttpSetup{"test", ca_}, host_ + "/__requests?t=" + tag_, {5s, 100000});
    return parse_json(r.body).value_or(Json());
  }
  HttpResult decode(Json body) { return post("/api/vin-decode", body); }
  // Everything a failed decode must leave alone.
  Json snapshot() {
    // Contact, decoded vehicle and customers come from one state reply, so they belong to the same
    // moment. The file is kept as raw text, so even a rewrite with equal content but other bytes
    // would show.
    Json s = get("/api/state").json();
    return Json{{"customer", s["customer"]},
                {"decoded_vehicle", s["decoded_vehicle"]},
                {"customers", s["customers"]},
                {"file", read_text(data_ / "customers.json")}};
  }
  std::string host_, tag_, url_, ca_;
};

// Compared as a whole with replies and state, so an extra or a missing field fails as well as a
// wrong value.
const Json F150 = {{"vin", "1FTFW1E50MFA12345"},
                   {"year", "2021"},
                   {"make", "FORD"},
                   {"model", "F-150"},
                   {"trim", "XLT"},
                   {"body_class", "Pickup"},
                   {"vehicle_type", "TRUCK"},
                   {"manufacturer", "FORD MOTOR COMPANY, USA"},
                   {"plant", "UNITED STATES (USA)"},
                   {"error_code", "0"},
                   {"error_text", "0 - VIN decoded clean. Check Digit (9th position) is correct"}};

TEST_F(VinDecodeApi, DecodesAndRemembersTheVehicle) {
  // Blanks, a hyphen and small letters are all removed or raised before the call: the path checked
  // below holds the plain 17-character form.
  HttpResult r = decode(Json{{"vin", " 1ftfw1e50-mfa 12345 "}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"ok", "vehicle", "customer"}));
  EXPECT_EQ(j["vehicle"], F150);
  EXPECT_EQ(j["customer"]["vin"], "1FTFW1E50MFA12345");
  Json last = seen()["last"];
  EXPECT_EQ(last["path"], "/api/vehicles/DecodeVinValues/1FTFW1E50MFA12345");
  EXPECT_EQ(last["query"], "format=json");
  EXPECT_EQ(last["user_agent"], std::string("Vellumark/") + APP_VERSION);
  Json s = get("/api/state").json();
  // The decode outlives its own reply: the state route still shows the vehicle, and the job's
  // contact has taken the VIN.
  EXPECT_EQ(s["decoded_vehicle"], F150);
  EXPECT_EQ(s["customer"]["vin"], "1FTFW1E50MFA12345");
  EXPECT_EQ(s["customers"][0]["vehicles"], Json::array()) << "no customer named: nothing stored";
}

TEST_F(VinDecodeApi, RecordsTheVehicleOnTheNamedCustomer) {
  for (int i = 0; i < 2; ++i) {
    HttpResult r = decode(Json{{"vin", "1FTFW1E50MFA12345"}, {"customer_id", " aaaaaaaaaaaa "}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"ok", "vehicle", "customer", "customer_record",
                                                    "customer_id", "customers"}));
    EXPECT_EQ(j["customer_id"], "aaaaaaaaaaaa");
    const Json& rec = j["customer_record"];
    EXPECT_EQ(rec["vin"], "1FTFW1E50MFA12345");
    ASSERT_EQ(rec["vehicles"].size(), 1u) << "decoded twice, stored once";
    Json v = rec["vehicles"][0];
    // Built from year, make and model, "2021" + "FORD" + "F-150", with the make in the service's
    // capitals.
    EXPECT_EQ(v["label"], "2021 FORD F-150");
    EXPECT_EQ(v["trim"], "XLT");
    // The request named only an id and a VIN, so name and e-mail were taken from Ana's record into
    // the job's contact.
    EXPECT_EQ(j["customer"], (Json{{"first", "Ana"},
                                   {"last", ""},
                                   {"business", ""},
                                   {"email", "ana@x.com"},
                                   {"phone", ""},
                                   {"address", ""},
                                   {"vin", "1FTFW1E50MFA12345"}}));
    EXPECT_EQ(parse_json(read_text(data_ / "customers.json")).value_or(Json()), j["customers"]);
  }
}

TEST_F(VinDecodeApi, ModelYearFillsWhatTheServiceLeavesOut) {
  // A European VIN: the service warns and gives no year.
  HttpResult r = decode(Json{{"vin", "WVWZZZ1JZXW000001"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(
      r.json()["error"],
      "1 - Check Digit (9th position) does not calculate properly; 11 - Incorrect Model Year - "
      "Position 10 does not match valid model year codes (I, O, Q, U, Z, 0). Decoded data may "
      "not be accurate.");
  // The same two warnings come back, but with 1999 supplied year, make and model are complete, so
  // the decode is accepted. The number sent ends up as a string in the vehicle.
  r = decode(Json{{"vin", "WVWZZZ1JZXW000001"}, {"modelyear", 1999}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["vehicle"]["year"], "1999");
  EXPECT_EQ(r.json()["vehicle"]["error_code"], "1,11");  // a warning with a complete decode passes
  EXPECT_EQ(seen()["last"]["query"], "format=json&modelyear=1999");
}

TEST_F(VinDecodeApi, FailuresChangeNothing) {
  // One good decode first, so the snapshot holds a vehicle, a contact and a stored record; a
  // failure that cleared them would then show.
  ASSERT_EQ(decode(Json{{"vin", "1FTFW1E50MFA12345"}, {"customer_id", "aaaaaaaaaaaa"}}).status,
            200);
  const Json before = snapshot();
  const int calls = seen()["count"];
  // A fraction on purpose: the message must read "1.5 seconds", and the slow case ends quickly.
  set_vin_decode_timeout(1500ms);
  struct Case {
    const char* vin;
    const char* error;
    bool calls_service;
  } cases[] = {
      {"1FTFW1E50MFA1234", "A full VIN must contain 17 characters.", false},
      {"1FTFW1E50MFA1234O", "VINs cannot contain the letters I, O, or Q.", false},
      {"", "VIN is required.", false},
      {"ERRERRERRERRERR50", "The VIN decoder answered with HTTP status 500.", true},
      {"TXTTXTTXTTXTTXT20", "The VIN decoder's reply is not JSON.", true},
      {"1HGCM82633A004352", "NHTSA did not return a complete year/make/model for this VIN.", true},
      {"3VWFE21C04M000001", "8 - No detailed data available currently", true},
      {"SLWSLWSLWSLWSLW17", "The VIN decoder did not answer within 1.5 seconds.", true},
  };
  int expected_calls = calls;
  for (const auto& c : cases) {
    HttpResult r = decode(Json{{"vin", c.vin}, {"customer_id", "aaaaaaaaaaaa"}});
    EXPECT_EQ(r.status, 400) << c.vin;
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", c.error}})) << c.vin;
    if (c.calls_service) ++expected_calls;
    // The total runs on through the cases: it stays at the starting value for the first three and
    // ends five higher. An exact match also rules out a repeated call after a failure.
    EXPECT_EQ(seen()["count"], expected_calls) << c.vin;
    EXPECT_EQ(snapshot(), before) << c.vin;
  }
}

TEST_F(VinDecodeApi, TheServiceCertificateIsVerified) {
  fs::remove(root_ / "cacert.pem");  // the system store does not know the test authority
  const Json before = snapshot();
  HttpResult r = decode(Json{{"vin", "1FTFW1E50MFA12345"}});
  EXPECT_EQ(r.status, 400);
  // rfind with start 0 tries only the first position, so this asks whether the error begins with
  // that text. What follows is left open.
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Could not reach the VIN decoder: ", 0), 0u)
      << r.body;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(VinDecodeApi, ASlowServiceHoldsUpNoOtherRequest) {
  // Long enough for the requests below to finish while the decode is still waiting.
  set_vin_decode_timeout(4s);
  const int calls = seen()["count"];
  // The post blocks until its reply comes, so it runs on a thread of its own.
  auto slow = std::async(std::launch::async, [&] {
    return decode(Json{{"vin", "SLWSLWSLWSLWSLW17"}});
  });
  // Once the stand-in holds the call, the shop state must still answer.
  while (seen()["count"] == calls) std::this_thread::sleep_for(20ms);
  HttpResult s = get("/api/state");
  EXPECT_EQ(s.status, 200);
  // A save changes the shop, so this shows that writing, like reading, does not wait for the
  // decode.
  EXPECT_EQ(post("/api/crm/save", Json{{"first", "Bo"}}).status, 200);
  // Waiting zero seconds only looks at the future: timeout means the decode is still running, so
  // both replies above came in during it.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
      << "the decode finished first: the other requests may have waited for it";
  HttpResult r = slow.get();  // the stand-in would answer after 20 s
  EXPECT_EQ(r.json()["error"], "The VIN decoder did not answer within 4 seconds.");
}

}  // namespace
}  // namespace vm::testing
