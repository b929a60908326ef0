// The customer list: identity and matching, the job hook, search, the discount fields, the
// start-up completion and the VIN rules.
#include "crm/customers.h"

#include <gtest/gtest.h>

#include <regex>

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "crm/customer.h"
#include "crm/vehicle_parts.h"
#include "crm/vin_decode.h"
#include "shop_folder.h"

namespace vm::testing {
namespace {

// Builds a contact or customer with just the named fields, so a key that is left out is really
// absent and not an empty string.
Json contact(std::initializer_list<std::pair<const char*, const char*>> fields) {
  Json c = Json::object();
  for (const auto& [k, v] : fields) c[k] = v;
  return c;
}

// Any one shared identity is enough, after trimming and lowering text and reducing phones to their
// digits: "(555) 123-4567" and "555.123.4567" both become 5551234567, while "+1 555 123 4567" has
// eleven digits and differs. Names match unless both sides carry a business and the two differ. A
// phone of "--" has no digits and so counts as empty.
TEST(CustomerMatch, ContactsAgainstCustomers) {
  struct Case {
    const char* what;
    Json contact, customer;
    bool match;
  } cases[] = {
      {"e-mail without case and blanks", contact({{"email", " Ana@Example.COM "}}),
       contact({{"email", "ana@example.com"}}), true},
      {"phone digits with other punctuation", contact({{"phone", "(555) 123-4567"}}),
       contact({{"phone", "555.123.4567"}}), true},
      {"a country code makes other digits", contact({{"phone", "+1 555 123 4567"}}),
       contact({{"phone", "555 123 4567"}}), false},
      {"same name, one business empty",
       contact({{"first", "Ana"}, {"last", "Diaz"}, {"business", "Acme"}}),
       contact({{"first", " ana"}, {"last", "DIAZ "}}), true},
      {"same name, businesses conflict",
       contact({{"first", "Ana"}, {"last", "Diaz"}, {"business", "Acme"}}),
       contact({{"first", "Ana"}, {"last", "Diaz"}, {"business", "Beta"}}), false},
      {"same first name alone", contact({{"first", "Ana"}}), contact({{"first", "ana"}}), true},
      {"same business, no names", contact({{"business", "Acme Fleet"}}),
       contact({{"business", " acme fleet"}}), true},
      {"a VIN is never compared", contact({{"vin", "1FTFW1E50MFA12345"}}),
       contact({{"vin", "1FTFW1E50MFA12345"}}), false},
      {"empty values never match", contact({{"email", ""}, {"phone", "--"}}),
       contact({{"email", ""}, {"phone", ""}}), false},
      {"different e-mail, same phone", contact({{"email", "a@x.com"}, {"phone", "5551234"}}),
       contact({{"email", "b@x.com"}, {"phone", "555-1234"}}), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_crm_customer_match(c.contact, c.customer), c.match) << c.what;
}

// The key comes from the first field that yields something: the lowered e-mail, then the phone's
// digits, then "first last|business". "(555) 12" gives 55512. The bar stays when there is no name,
// as in "|acme". A VIN gives no key, and "n/a" has no digits, so that contact ends with an empty
// one.
TEST(CustomerMatch, IdentityKeyPrefersEmailThenPhoneThenName) {
  struct Case {
    Json contact;
    const char* key;
  } cases[] = {
      {contact({{"email", " A@X.com"}, {"phone", "555"}, {"first", "Ana"}}), "a@x.com"},
      {contact({{"phone", "(555) 12"}, {"first", "Ana"}}), "55512"},
      {contact({{"first", " Ana "}, {"last", "Diaz"}, {"business", "Acme"}}), "ana diaz|acme"},
      {contact({{"business", "Acme"}}), "|acme"},
      {contact({{"vin", "1FTFW1E50MFA12345"}, {"phone", "n/a"}}), ""},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_crm_key(c.contact), c.key) << c.contact.dump();
}

// The text is split only if it holds a four-digit year and at least two more words; otherwise all
// of it goes into the model and the year and make stay empty. The make is just the second word,
// which is why "Land Rover Defender" gives the make "Land" and the model "Rover Defender".
TEST(VehicleParts, SplitsYearMakeModel) {
  struct Case {
    const char* text;
    const char *year, *make, *model;
  } cases[] = {
      {"2021 Land Rover Defender", "2021", "Land", "Rover Defender"},
      {" 2021  Ford   F-150 Lariat ", "2021", "Ford", "F-150 Lariat"},
      {"", "", "", ""},
      {"2021 Ford", "", "", "2021 Ford"},
      {"21 Ford F-150", "", "", "21 Ford F-150"},
      {"20211 Ford F-150", "", "", "20211 Ford F-150"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_vehicle_parts(c.text),
              (Json{{"year", c.year}, {"make", c.make}, {"model", c.model}}))
        << c.text;
}

// Normalising raises letters to upper case and drops whatever is not an ASCII letter or digit, so
// "1ftfw1e50-mfa 12345" becomes 17 characters. The full-width digit five (the bytes ef bc 95) is
// dropped rather than converted, which leaves 16 and a length refusal. The rows with I, O and Q
// have exactly 17 characters, so only the letter rule can refuse them.
TEST(VinRules, NormalisedThenChecked) {
  struct Case {
    const char* typed;
    const char* vin;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"1ftfw1e50-mfa 12345", "1FTFW1E50MFA12345", nullptr},
      {"1FTFW1E59MFA12345", "1FTFW1E59MFA12345", nullptr},  // wrong check digit: not verified
      {"WVWZZZ1JZXW000001", "WVWZZZ1JZXW000001", nullptr},
      {"", "", "VIN is required."},
      {" - . ", "", "VIN is required."},
      {"1FTFW1E50MFA1234", "1FTFW1E50MFA1234", "A full VIN must contain 17 characters."},
      {"1FTFW1E50MFA123456", "1FTFW1E50MFA123456", "A full VIN must contain 17 characters."},
      {"1FTFW1E50MFA1234\xef\xbc\x95", "1FTFW1E50MFA1234",
       "A full VIN must contain 17 characters."},
      {"1FTFW1E50MFA1234I", "1FTFW1E50MFA1234I", "VINs cannot contain the letters I, O, or Q."},
      {"1ftfw1e50mfa1234o", "1FTFW1E50MFA1234O", "VINs cannot contain the letters I, O, or Q."},
      {"Q FTFW1E50MFA12345", "QFTFW1E50MFA12345", "VINs cannot contain the letters I, O, or Q."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_vin(c.typed), c.vin) << c.typed;
    auto refusal = vin_refusal(normalize_vin(c.typed));
    // A streamed message is evaluated only when its check fails, so *refusal below is read only if
    // a refusal exists.
    if (c.refusal)
      EXPECT_EQ(refusal.value_or("(accepted)"), c.refusal) << c.typed;
    else
      EXPECT_FALSE(refusal) << c.typed << ": " << *refusal;
  }
}

TEST(VinRules, RefusedBeforeAnyCall) {
  // An address nothing listens on: a refused VIN must fail with its rule, not a transport error.
  VinDecodeCall call;
  call.base_url = "https://127.0.0.1:9/api/vehicles/";
  try {
    decode_vin(call, "1FTFW1E50MFA1234", "");
    FAIL() << "a 16-character VIN was decoded";
  } catch (const UserError& e) {
    // Transport failures are reported as UserError too, so the type alone would not show which
    // rule stopped the call; the text has to be compared.
    EXPECT_STREQ(e.what(), "A full VIN must contain 17 characters.");
  }
}

// With no year the modelyear parameter is left out altogether. A given year is percent-encoded, so
// "1999 /b" becomes 1999%20%2Fb and cannot add a path or a parameter of its own.
TEST(VinRules, RequestAddress) {
  EXPECT_EQ(
      vin_decode_url("https://vpic.nhtsa.dot.gov/api/vehicles/", "1FTFW1E50MFA12345", ""),
      "https://vpic.nhtsa.dot.gov/api/vehicles/DecodeVinValues/1FTFW1E50MFA12345?format=json");
  EXPECT_EQ(
      vin_decode_url("https://h/api/vehicles/", "WVWZZZ1JZXW000001", "1999 /b"),
      "https://h/api/vehicles/DecodeVinValues/WVWZZZ1JZXW000001?format=json&modelyear=1999%20%2Fb");
}

// Turning a reply into a vehicle is separate from the HTTP call, so replies can be built by hand
// here and no network is needed.
TEST(VinRules, RepliesIntoDecodedVehicles) {
  auto reply = [](long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  const std::string vin = "1FTFW1E50MFA12345";
  // A non-zero ErrorCode does not refuse the reply as long as year, make and model are all there;
  // the code and its text are passed on in the result. Fields the reply lacks, such as the body
  // class, come out as empty strings.
  DecodedVehicle v = decoded_vehicle_from_reply(
      reply(200, R"({"Count":3,"Results":[{"ModelYear":"2021","Make":"FORD","Model":"F-150",
        "Trim":"XLT","PlantCountry":"USA","ErrorCode":"1","ErrorText":"1 - Check Digit"}]})"),
      vin, "");
  EXPECT_EQ(v.to_json(), (Json{{"vin", vin},
                               {"year", "2021"},
                               {"make", "FORD"},
                               {"model", "F-150"},
                               {"trim", "XLT"},
                               {"body_class", ""},
                               {"vehicle_type", ""},
                               {"manufacturer", ""},
                               {"plant", "USA"},
                               {"error_code", "1"},
                               {"error_text", "1 - Check Digit"}}));
  // The reply's ModelYear is empty, so the year the caller passed in is used, and the vehicle
  // counts as complete.
  EXPECT_EQ(
      decoded_vehicle_from_reply(
          reply(200, R"({"Results":[{"ModelYear":"","Make":"VW","Model":"Golf"}]})"), vin, "1999")
          .year,
      "1999");

  // The two ways a call can end without an HTTP answer. The timed_out flag selects the time-limit
  // message; without it the transport's own error text is quoted.
  HttpResponse timed_out;
  timed_out.error = "Operation timed out";
  timed_out.timed_out = true;
  HttpResponse refused;
  refused.error = "Couldn't connect to server";
  // The rows show which message wins. An incomplete vehicle reports the service's ErrorText if
  // there is one and the general sentence otherwise, and a model of one blank counts as missing.
  // An empty body is treated as no result, while other text that does not parse is "not JSON". The
  // status comes before the body: the 503 reply holds valid JSON and is still refused by its
  // status.
  struct Case {
    HttpResponse r;
    const char* message;
  } failures[] = {
      {reply(200, R"({"Results":[{"ModelYear":"2003","Make":"HONDA","Model":"",
         "ErrorText":"8 - No detailed data available currently"}]})"),
       "8 - No detailed data available currently"},
      {reply(200, R"({"Results":[{"ModelYear":"2003","Make":"HONDA","Model":" "}]})"),
       "NHTSA did not return a complete year/make/model for this VIN."},
      {reply(200, R"({"Results":[]})"),
       "NHTSA did not return a complete year/make/model for this VIN."},
      {reply(200, ""), "NHTSA did not return a complete year/make/model for this VIN."},
      {reply(200, "Service Unavailable"), "The VIN decoder's reply is not JSON."},
      {reply(503, R"({"Message":"busy"})"), "The VIN decoder answered with HTTP status 503."},
      {timed_out, "The VIN decoder did not answer within 1.5 seconds."},
      {refused, "Could not reach the VIN decoder: Couldn't connect to server"},
  };
  for (const auto& c : failures) {
    try {
      // The last argument is the limit quoted in the time-out message, where 1500 ms is written as
      // "1.5 seconds".
      decoded_vehicle_from_reply(c.r, vin, "", std::chrono::milliseconds(1500));
      ADD_FAILURE() << "decoded: " << c.r.body;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.r.body;
    }
  }
}

// Text is trimmed and read as a number, so " 7.25 " is stored as 7.25. Zero, blank, null and text
// that is no number all become null, which leaves a single stored form for "no discount". Negative
// numbers are kept as they are.
TEST(DiscountFields, ZeroAndBlankStoreNull) {
  struct Case {
    Json given;
    Json stored;
  } cases[] = {{0, nullptr}, {"", nullptr}, {nullptr, nullptr}, {"0.0", nullptr}, {"abc", nullptr},
               {"15", 15.0}, {12.5, 12.5},  {" 7.25 ", 7.25},   {-5, -5.0}};
  for (const auto& c : cases) {
    // Both fields start with a value, so the test can tell a field set to null from one that was
    // left alone.
    Json rec = {{"discount_percent", 10.0}, {"discount_amount", 20.0}};
    apply_customer_discount_fields(rec, Json{{"discount_percent", c.given}});
    EXPECT_EQ(rec["discount_percent"], c.stored) << c.given.dump();
    EXPECT_EQ(rec["discount_amount"], 20.0) << "a key absent from the body stays";
  }
  // A body that is not an object names no keys, so the record stays unchanged.
  Json not_a_body = {{"discount_percent", 10.0}};
  apply_customer_discount_fields(not_a_body, Json::array());
  EXPECT_EQ(not_a_body["discount_percent"], 10.0);
}

// Tests of the stored list. The base class supplies lock_, which the calls under test take, and
// data_, the folder with the shop's files. Comparing customers() with stored_file() shows whether
// a call saved its change.
class CustomerList : public ShopFolderTest {
 protected:
  // Returns the live state by reference. Assigning to customers() therefore seeds the list in
  // memory alone and writes no file, which several tests rely on when they check that no file
  // exists.
  CrmState& crm() { return crm_state(lock_); }
  Json& customers() { return crm().customers; }
  // A missing file or one that does not parse gives null, which never equals a list, so a
  // comparison with customers() fails instead of passing by accident.
  Json stored_file() {
    auto bytes = read_file(data_ / "customers.json");
    return bytes ? parse_json(*bytes).value_or(Json()) : Json();
  }
  // An estimate record as the writer hands it to the hook.
  static Json record(const std::string& id, Json contact, const std::string& vehicle,
                     Json vehicle_info = Json::object()) {
    // The two piece names in braces become a JSON array, not a key with its value: the library
    // makes an object only when each element is itself a pair that starts with a string.
    return Json{{"id", id},
                {"status", "draft"},
                {"created", "2025-03-01T09:05:09-05:00"},
                {"contact", std::move(contact)},
                {"vehicle", vehicle},
                {"vehicle_info", std::move(vehicle_info)},
                {"pieces", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}},
                {"film", "Geoshield Apex Ultra 5%"},
                {"used_ft", 2.5},
                {"total", 95.0}};
  }
};

TEST_F(CustomerList, JobHookAddsACustomerWithItsVehicleAndJob) {
  // The VIN is typed in lower case with a trailing blank. The hook stores the normalised form in
  // both the vehicle and the job.
  upsert_crm_from_job(
      lock_,
      record("EST-1",
             contact({{"first", "Ana"}, {"email", "ana@x.com"}, {"vin", "1ftfw1e50mfa12345 "}}),
             " 2021 Ford F-150 ",
             Json{{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}, {"trim", "XLT"}}));
  // Asserted, not just expected, because the next lines index the list.
  ASSERT_EQ(customers().size(), 1u);
  const Json& c = customers()[0];
  EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), std::regex("[0-9a-f]{12}")));
  EXPECT_EQ(c["first"], "Ana");
  EXPECT_EQ(c["email"], "ana@x.com");
  // Contact fields the record did not carry are stored as empty strings, so later readers find the
  // keys.
  EXPECT_EQ(c["last"], "");
  EXPECT_EQ(c["business"], "");
  EXPECT_EQ(c["notes"], "");
  // The customer gets a time stamp of its own with a +00:00 offset, whereas its vehicle and job
  // below copy the record's created time with the -05:00 offset.
  EXPECT_TRUE(std::regex_match(c["created"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  // The label is the vehicle text without its outer blanks; the job further down keeps the text
  // just as the record had it, blanks included. The vehicle's updated time is the record's created
  // time.
  EXPECT_EQ(c["vehicles"], Json::array({Json{{"year", "2021"},
                                             {"make", "Ford"},
                                             {"model", "F-150"},
                                             {"trim", "XLT"},
                                             {"vin", "1FTFW1E50MFA12345"},
                                             {"label", "2021 Ford F-150"},
                                             {"updated", "2025-03-01T09:05:09-05:00"}}}));
  EXPECT_EQ(c["jobs"], Json::array({Json{{"id", "EST-1"},
                                         {"created", "2025-03-01T09:05:09-05:00"},
                                         {"status", "draft"},
                                         {"vehicle", " 2021 Ford F-150 "},
                                         {"vin", "1FTFW1E50MFA12345"},
                                         {"film", "Geoshield Apex Ultra 5%"},
                                         {"pieces", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}},
                                         {"used_ft", 2.5},
                                         {"total", 95.0},
                                         {"estimate_id", "EST-1"}}}));
  EXPECT_EQ(stored_file(), customers());
}

TEST_F(CustomerList, JobHookFindsTheCustomerAndNeverBlanksAStoredField) {
  // Bo comes first and shares neither phone nor name with the contact, so the search has to go on
  // to Ana. The contact's last name is empty, so the full names differ, and empty e-mails never
  // match; that leaves the phone digits 5551234567 as the link.
  customers() = Json::array({Json{{"id", "aaaaaaaaaaaa"},
                                  {"first", "Bo"},
                                  {"phone", "555 000 1111"},
                                  {"email", "bo@x.com"}},
                             Json{{"id", "bbbbbbbbbbbb"},
                                  {"first", "Ana"},
                                  {"last", "Diaz"},
                                  {"email", "ana@x.com"},
                                  {"phone", "(555) 123-4567"},
                                  {"address", "1 Main St"},
                                  {"business", "Acme"},
                                  {"company", "Acme Old"},
                                  {"standing_discount_percent", 5},
                                  {"vehicles", Json::array()},
                                  {"jobs", Json::array()}}});
  // Found by its phone with other punctuation; the cut carried no e-mail, address or business.
  upsert_crm_from_job(lock_, record("EST-2",
                                    contact({{"first", "Ana"},
                                             {"last", ""},
                                             {"email", ""},
                                             {"phone", "555.123.4567"},
                                             {"address", ""},
                                             {"business", ""},
                                             {"vin", ""}}),
                                    "2019 Tesla Model 3"));
  // Still two: the contact was merged into an existing customer and no third one was added.
  ASSERT_EQ(customers().size(), 2u);
  // Taken after the hook has run, and const. Indexing a const Json needs a key that exists, so the
  // lines below name only keys that must be there.
  const Json& c = customers()[1];
  EXPECT_EQ(c["email"], "ana@x.com");
  EXPECT_EQ(c["last"], "Diaz");
  EXPECT_EQ(c["address"], "1 Main St");
  EXPECT_EQ(c["business"], "Acme");
  EXPECT_EQ(c["phone"], "555.123.4567");  // a typed field replaces the stored one
  EXPECT_EQ(c["company"], "Acme Old");    // keys this version does not write survive
  EXPECT_EQ(c["standing_discount_percent"], 5);
  EXPECT_EQ(c["jobs"][0]["id"], "EST-2");
  // Without vehicle_info the vehicle text is split.
  EXPECT_EQ(c["vehicles"][0]["model"], "Model 3");
  // Asked with contains(), because operator[] on a list that is not const would insert the missing
  // key and so change the record being checked.
  EXPECT_EQ(customers()[0].contains("jobs"), false) << "the other customer is untouched";
}

TEST_F(CustomerList, JobHookFirstMatchInListOrderWins) {
  // The first customer matches by name only, the second by e-mail: list order decides.
  customers() = Json::array({Json{{"id", "aaaaaaaaaaaa"}, {"first", "Ana"}, {"last", "Diaz"}},
                             Json{{"id", "bbbbbbbbbbbb"}, {"email", "ana@x.com"}}});
  // The contact fits both customers. The better evidence of the equal e-mail does not overrule the
  // earlier match by name, so the order of the list is part of the result.
  upsert_crm_from_job(
      lock_, record("EST-3", contact({{"first", "Ana"}, {"last", "Diaz"}, {"email", "ana@x.com"}}),
                    "Van"));
  EXPECT_EQ(customers()[0]["jobs"].size(), 1u);
  EXPECT_FALSE(customers()[1].contains("jobs"));
}

TEST_F(CustomerList, JobHookKeepsOneVehicleAndPrependsJobs) {
  Json who = contact({{"email", "ana@x.com"}, {"vin", "1FTFW1E50MFA12345"}});
  upsert_crm_from_job(lock_, record("EST-1", who, "2021 Ford F-150"));
  // The first job had no vehicle_info, so its model F-150 came from splitting the text. This one
  // adds a trim and carries an empty model, which tests both halves of the merge on the same VIN.
  Json second = record("EST-2", who, "2021 Ford F-150", Json{{"trim", "XLT"}, {"model", ""}});
  upsert_crm_from_job(lock_, second);
  ASSERT_EQ(customers().size(), 1u);
  // This reference is used across the later hook calls. That holds because each of them matches
  // this customer; a contact that added a new one could make the list move its elements.
  Json& c = customers()[0];
  ASSERT_EQ(c["vehicles"].size(), 1u);
  EXPECT_EQ(c["vehicles"][0]["trim"], "XLT");     // new fields are added
  EXPECT_EQ(c["vehicles"][0]["model"], "F-150");  // an empty new value never blanks one
  // Two estimates for one vehicle give two jobs, with the newest in front.
  ASSERT_EQ(c["jobs"].size(), 2u);
  EXPECT_EQ(c["jobs"][0]["id"], "EST-2");
  EXPECT_EQ(c["jobs"][1]["id"], "EST-1");

  // The same estimate written again replaces its job.
  c["jobs"][0]["paid_note"] = "kept";
  // The note set above is a key the record does not have. It survives the next call, so a job that
  // is found by its estimate id is updated field by field, and it keeps its place at the front.
  second["total"] = 120.0;
  second["status"] = "open";
  upsert_crm_from_job(lock_, second);
  ASSERT_EQ(c["jobs"].size(), 2u);
  EXPECT_EQ(c["jobs"][0]["total"], 120.0);
  EXPECT_EQ(c["jobs"][0]["status"], "open");
  EXPECT_EQ(c["jobs"][0]["paid_note"], "kept");

  // A job without any vehicle text is one vehicle ("vehicle"), however often it comes.
  upsert_crm_from_job(lock_, record("EST-4", contact({{"email", "ana@x.com"}}), ""));
  upsert_crm_from_job(lock_, record("EST-5", contact({{"email", "ana@x.com"}}), ""));
  // One is the F-150, the other is shared by EST-4 and EST-5. Their contact has no VIN, so nothing
  // ties them to the F-150.
  EXPECT_EQ(c["vehicles"].size(), 2u);
}

// Three contacts that give no identity key: a VIN with a blank e-mail, an empty object, and none
// at all. Storing them would create customers that no later job could find again.
TEST_F(CustomerList, JobHookIgnoresAContactWithoutIdentity) {
  for (Json who :
       {contact({{"vin", "1FTFW1E50MFA12345"}, {"email", " "}}), Json::object(), Json()}) {
    Json rec = record("EST-9", who, "2021 Ford F-150");
    // The null entry stands for a record that has no contact key, which is a different input from
    // an empty contact.
    if (who.is_null()) rec.erase("contact");
    upsert_crm_from_job(lock_, rec);
  }
  // The list is still an empty array and the file was never created, so the hook returns before it
  // saves.
  EXPECT_EQ(customers(), Json::array());
  EXPECT_FALSE(fs::exists(data_ / "customers.json"));
}

TEST_F(CustomerList, SearchInContactFieldsAndVehicles) {
  // The list is mixed on purpose: a phone stored as a number, a null field, a vehicle without a
  // label and an element that is no object. The search must get through all of them without
  // throwing.
  customers() = Json::array(
      {Json{{"id", "a"},
            {"first", "Ana"},
            {"phone", 5551234},
            {"vehicles", {Json{{"label", "2021 Ford F-150"}, {"model", "F-150"}}}}},
       Json{{"id", "b"}, {"first", "Bo"}, {"business", "Acme Fleet"}, {"vin", nullptr}},
       Json{{"id", "c"}, {"first", "Cy"}, {"vehicles", {Json{{"model", "F-150 Lariat"}}}}},
       Json("not a record")});
  // Reduces a search to the ids of its hits in list order, with "?" for an element that is not a
  // record. The pointers are read at once, since they point into the list and a later change may
  // move it.
  auto ids = [&](const char* q) {
    std::vector<std::string> out;
    for (const Json* c : crm_search(lock_, q))
      out.push_back(c->is_object() ? as_text((*c)["id"]) : "?");
    return out;
  };
  // The query is trimmed and matched as part of a field. Customer "a" has it in the label and the
  // model, "c" in the model alone.
  EXPECT_EQ(ids(" F-150 "), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids("ACME"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(ids("5512"), (std::vector<std::string>{"a"}));  // a number is searched as text
  EXPECT_EQ(ids("zz"), (std::vector<std::string>{}));
  // An empty query returns the whole list, including the element that is not a record.
  EXPECT_EQ(ids(""), (std::vector<std::string>{"a", "b", "c", "?"}));
  EXPECT_EQ(crm_search(lock_, "")[0], &customers()[0]) << "the stored records themselves";
  // The control character is neither trimmed nor ignored. If it were, this would find "Acme
  // Fleet".
  EXPECT_EQ(ids("fleet\x1f"), (std::vector<std::string>{}));

  // The search follows every change of the list.
  save_customer_record(lock_, Json{{"id", "b"}, {"business", "Zed Towing"}});
  upsert_crm_from_job(lock_, record("EST-1", contact({{"email", "acme@x.com"}}), "Van"));
  // Customer "b" lost the name Acme in the save, and the hook added a customer whose e-mail
  // contains it. That one is at index 4, behind the four seeded elements, so new customers go to
  // the end. A search over outdated text would still return "b".
  EXPECT_EQ(ids("acme"), (std::vector<std::string>{customers()[4]["id"].get<std::string>()}));
  EXPECT_EQ(ids("zed"), (std::vector<std::string>{"b"}));
}

TEST_F(CustomerList, CompletionGivesIdsAndWritesOnlyThen) {
  customers() = Json::array({Json{{"id", "aaaaaaaaaaaa"}, {"first", "Ana"}}});
  complete_customers(lock_);
  EXPECT_FALSE(fs::exists(data_ / "customers.json")) << "no id given, nothing written";
  // The missing fields are filled in memory even though nothing was saved; the existing id and
  // name are untouched.
  EXPECT_EQ(customers()[0], (Json{{"id", "aaaaaaaaaaaa"},
                                  {"first", "Ana"},
                                  {"business", ""},
                                  {"notes", ""},
                                  {"vehicles", Json::array()},
                                  {"jobs", Json::array()}}));

  // An absent id and an empty one both need a new id, the third record keeps its own, and 7 is not
  // a record at all.
  customers() =
      Json::array({Json{{"first", "Bo"}}, Json{{"id", ""}}, Json{{"id", "aaaaaaaaaaaa"}}, 7});
  complete_customers(lock_);
  std::set<std::string> ids;
  // Stops before the fourth element, because looking up a key in a number would throw. The set
  // drops duplicates, so three entries mean that the two new ids differ from each other and from
  // the existing one.
  for (int i = 0; i < 3; ++i) ids.insert(customers()[i]["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(customers()[3], 7);
  // Two ids were given this time, so the completed list is written, with the stray 7 still in it.
  EXPECT_EQ(stored_file(), customers());
}

}  // namespace
}  // namespace vm::testing
