// Projects, inspections and technicians on their own: the stages, the priced items, the shape
// completion, the match score, the photo checks and the technician list.
#include <gtest/gtest.h>

#include <regex>

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "crm/inspections.h"
#include "crm/job_linking.h"
#include "crm/projects.h"
#include "crm/techs.h"
#include "shop_folder.h"

namespace vm::testing {
namespace {

// A real 1 x 1 PNG.
const char* PNG_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The type is used as given and not checked against the bytes, which lets the photo tests build
// data URLs whose label is wrong.
std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:image/" + type + ";base64," + base64_encode(bytes);
}

class Projects : public ShopFolderTest {
 protected:
  // Reads a stored file back from the data folder. A missing or unreadable one gives null, whose
  // size is 0, so a check of the size or content fails without a crash.
  Json file(const char* name) {
    return parse_json(read_file(data_ / name).value_or("")).value_or(Json());
  }
};

// The rows form a sequence on one project: a refused stage expects the stage and percent of the
// last accepted row, so moving a row changes what the rows after it must expect. A refusal is
// returned as ok false with an error, not thrown.
TEST_F(Projects, StageTransitions) {
  Json& p = create_project(lock_, Json::object());
  struct Case {
    const char* stage;
    bool ok;
    const char* expect_stage;
    int expect_percent;
  } cases[] = {
      {"Vehicle Received", true, "Vehicle Received", 20},
      {"Completed", true, "Completed", 100},
      {"Project Created", true, "Project Created", 10},  // any order, backwards too
      {"completed", false, "Project Created", 10},       // letter case counts
      {" In Bay", false, "Project Created", 10},
      {"Finished", false, "Project Created", 10},
      {"", false, "Project Created", 10},
      {"Ready for Pickup", true, "Ready for Pickup", 97},
      {"In Bay", true, "In Bay", 70},
  };
  for (const auto& c : cases) {
    Json r = project_update_progress(lock_, p, c.stage, Json("  a note "));
    EXPECT_EQ(r["ok"], c.ok) << c.stage;
    if (!c.ok) {
      EXPECT_EQ(r["error"], "Unknown progress stage.");
    }
    EXPECT_EQ(p["progress"]["stage"], c.expect_stage) << c.stage;
    EXPECT_EQ(p["progress"]["percent"], c.expect_percent) << c.stage;
    // Checked after refused stages as well: the file must agree with memory each time, not only
    // after a change.
    EXPECT_EQ(file("projects.json")[0]["progress"], p["progress"]);
  }
  EXPECT_EQ(p["progress"]["note"], "a note");
  ASSERT_EQ(progress_stages_json().size(), 10u);
  EXPECT_EQ(progress_stages_json()[4], (Json{{"name", "In Preparation"}, {"percent", 55}}));
}

TEST_F(Projects, CreateFromPackageItems) {
  // The request names neither customer nor vehicle, so the project falls back to this contact and
  // this decoded vehicle. With the e-mail empty, email_notify_on_status starts as false; the shape
  // test below, whose customer has an address, gets true.
  crm_state(lock_).contact.first = "Job";
  crm_state(lock_).contact.email = "";
  crm_state(lock_).decoded_vehicle = Json{{"year", "2020"}, {"make", "Kia"}, {"model", "Soul"}};
  Json& p = create_project(
      lock_, Json{{"package",
                   {{"id", "p"},
                    {"name", "Full"},
                    {"items",
                     {{{"name", "A"}, {"price", 10.004}, {"quantity", 3}},
                      {{"price", "10"}},
                      {{"name", "C"}, {"price", "x"}, {"quantity", 2.9}}}}}},
                  {"technology", " Ceramic "},
                  {"estimate_id", "EST-none"}});
  // Defaults item by item: a price given as text is read as a number and one that is no number
  // becomes 0, a missing name becomes "Service", a missing quantity becomes 1, and 2.9 is cut to
  // 2.
  EXPECT_EQ(p["package"]["items"],
            (Json{{{"name", "A"}, {"price", 10.0}, {"quantity", 3}},
                  {{"name", "Service"}, {"price", 10.0}, {"quantity", 1}},
                  {{"name", "C"}, {"price", 0.0}, {"quantity", 2}}}));
  // 3 x 10.004 + 10 + 2 x 0 = 40.012, stored as 40.01. Adding up the rounded prices shown above
  // would give 40.00.
  EXPECT_EQ(p["total"], 40.01);  // from the unrounded prices
  EXPECT_EQ(p["package"]["description"], nullptr);
  EXPECT_EQ(p["technology"], "ceramic");
  EXPECT_EQ(p["roll_label"], "No matching in-stock roll");
  EXPECT_EQ(p["customer"]["first"], "Job");  // the job's contact
  EXPECT_EQ(p["vehicle"]["make"], "Kia");    // the last decoded vehicle
  EXPECT_EQ(p["email_notify_on_status"], false);
  EXPECT_EQ(p["estimate_ids"], Json::array({"EST-none"}));  // kept, nothing linked
  EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(),
                               std::regex(R"(PRJ-\d{8}-\d{6}-[0-9A-F]{4})")));

  // A quantity that is not a number refuses the project and stores nothing.
  const size_t before = crm_state(lock_).projects.size();
  // Prices are lenient but quantities are not. The refusal has to come before the project joins
  // the list, so both the list and the file keep their former size.
  EXPECT_THROW(create_project(lock_, Json{{"package", {{"items", {{{"quantity", "two"}}}}}}}),
               UserError);
  EXPECT_EQ(crm_state(lock_).projects.size(), before);
  EXPECT_EQ(file("projects.json").size(), before);
}

TEST_F(Projects, ManyInOneSecondNeverShareAnId) {
  std::set<std::string> ids;
  // The set drops duplicates, so 40 entries mean 40 different ids.
  for (int i = 0; i < 40; ++i) ids.insert(as_text(create_project(lock_, Json::object())["id"]));
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(file("projects.json").size(), 40u);
}

// Completion fills what an older record lacks and keeps what it has. The portal token is taken
// from approval_token, and the new progress entry takes its time from the record's own updated
// field, not from the clock. Photos that are not a list become an empty one, while the
// inspection's status survives.
TEST_F(Projects, ShapeCompletionKeepsValues) {
  Json old{{"id", "PRJ-1"}, {"updated", "2024-01-01T00:00:00+00:00"}, {"approval_token", "tok"},
           {"customer", {{"email", "a@b"}}}, {"inspection", {{"status", "Inspected"}, {"photos", "x"}}}};
  project_ensure_shape(old);
  EXPECT_EQ(old["portal_token"], "tok");
  EXPECT_EQ(old["portal_url"], "");
  EXPECT_EQ(old["progress"], (Json{{"stage", "Project Created"}, {"percent", 10}, {"note", ""},
                                   {"updated", "2024-01-01T00:00:00+00:00"}}));
  EXPECT_EQ(old["inspection"]["status"], "Inspected");
  EXPECT_EQ(old["inspection"]["photos"], Json::array());
  EXPECT_EQ(old["email_notify_on_status"], true);
}

TEST(JobMatch, ScoresOfTheCases) {
  // The customer's VIN is empty and the vehicle's is set, so the VIN row can only score through
  // the vehicle.
  const Json project{{"id", "PRJ-A"},
                     {"customer",
                      {{"first", "Ana"}, {"last", "Diaz"}, {"email", "Ana@X.com "},
                       {"phone", "(555) 123-4567"}, {"vin", ""}}},
                     {"vehicle", {{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"},
                                  {"vin", "1FTFW1E50MFA12345"}}},
                     {"estimate_ids", {"EST-LINKED"}}};
  // Lays the given fields over a bare estimate. Its id EST-1 is not in the project's estimate_ids,
  // so the 200 for a link appears only where a row asks for it.
  auto est = [](Json fields) {
    Json e{{"id", "EST-1"}, {"contact", Json::object()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) e[it.key()] = it.value();
    return e;
  };
  // The scores add up: e-mail 40, phone 30, vehicle 25, name 20. Phone and vehicle make 55, e-mail
  // and phone 70, e-mail and name 60. An equal VIN gives 100 and an explicit link in either
  // direction 200. Text is compared without letter case or outer blanks, phones by their digits.
  struct Case {
    const char* what;
    Json estimate;
    int score;
  } cases[] = {
      {"VIN in other case and punctuation", est({{"contact", {{"vin", "1ftfw1e50-mfa 12345"}}}}), 100},
      {"phone and vehicle only",
       est({{"contact", {{"phone", "555.123.4567"}}}, {"vehicle", "2021 Ford F-150"}}), 55},
      {"e-mail and phone", est({{"contact", {{"email", "ana@x.com"}, {"phone", "5551234567"}}}}), 70},
      {"e-mail and name", est({{"contact", {{"email", "ana@x.com"}}}, {"customer", " ana  DIAZ"}}), 60},
      {"the name from the contact", est({{"contact", {{"first", "Ana"}, {"last", "Diaz"}}}}), 20},
      {"vehicle from vehicle_info",
       est({{"vehicle_info", {{"year", "2021"}, {"make", "FORD"}, {"model", "f-150"}}}}), 25},
      {"named by project_id", est({{"project_id", "PRJ-A"}}), 200},
      {"named in project_ids", est({{"project_ids", {"PRJ-B", "PRJ-A"}}}), 200},
      {"listed by the project", Json{{"id", "EST-LINKED"}}, 200},
      {"nothing shared", est({{"contact", {{"email", "bo@x.com"}}}}), 0},
      {"not a record", Json("EST-1"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(_job_match_score(project, c.estimate), c.score) << c.what;

  // The generic name on both sides adds nothing.
  Json anon{{"id", "PRJ-B"}, {"customer", Json::object()}};
  EXPECT_EQ(_job_match_score(anon, est({{"customer", "Shop customer"}})), 0);
  EXPECT_EQ(_job_match_score(anon, est(Json::object())), 0);
}

TEST_F(Projects, LinksKeepFortyEstimatesNewestFirst) {
  Json& p = create_project(lock_, Json{{"estimate_id", "EST-0"}});
  // The project already holds EST-0, and each link puts its id in front. Together that makes 41
  // different ids for a list that keeps 40.
  for (int i = 1; i <= 40; ++i) {
    Json rec = link_project_estimate(lock_, p, Json{{"id", "EST-" + std::to_string(i)}}, false);
    EXPECT_EQ(rec["project_id"], p["id"]);
    EXPECT_EQ(rec["inspection"]["source"], "project");
  }
  ASSERT_EQ(p["estimate_ids"].size(), 40u);
  EXPECT_EQ(p["estimate_ids"][0], "EST-40");
  EXPECT_EQ(p["estimate_ids"][39], "EST-1");  // the 41st pushed EST-0 out
  // Linking one again keeps its place and adds nothing.
  link_project_estimate(lock_, p, Json{{"id", "EST-7"}}, false);
  EXPECT_EQ(p["estimate_ids"].size(), 40u);
  EXPECT_EQ(p["estimate_ids"][0], "EST-40");
  // Records without ids link nothing.
  Json same = link_project_estimate(lock_, p, Json{{"id", ""}}, false);
  EXPECT_FALSE(same.contains("project_id"));
}

// A photo passes only if the URL is base64, names a supported type and its bytes begin like that
// type. The result is the type's plain name, so "jpg" gives "jpeg" and "PNG" gives "png"; an empty
// string means refused.
TEST(InspectionPhotos, OnlyImagesOfTheNamedType) {
  const std::string png = base64_decode(PNG_B64);
  // The length is given because the bytes contain zeros, and a plain C string would end at the
  // first one. The WebP sample below needs its 16 for the same reason.
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
  const std::string gif = "GIF89a\x01\x00\x01\x00";
  const std::string webp = std::string("RIFF\x1a\x00\x00\x00WEBPVP8 ", 16);
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>";
  struct Case {
    std::string url;
    std::string type;
  } cases[] = {
      {data_url("png", png), "png"},
      {data_url("jpeg", jpeg), "jpeg"},
      {data_url("jpg", jpeg), "jpeg"},
      {data_url("gif", gif), "gif"},
      {data_url("webp", webp), "webp"},
      {"data:image/PNG;base64," + std::string(PNG_B64), "png"},
      {data_url("png", jpeg), ""},            // bytes of another type
      {data_url("svg+xml", svg), ""},         // never SVG
      {"data:image/png," + png, ""},          // not base64
      {"data:text/html;base64," + base64_encode("<b>"), ""},
      {"data:image/png;base64,%%%", ""},      // malformed base64
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(photo_image_type(c.url), c.type) << c.url.substr(0, 40);

  // The size cap is on the whole data URL, in characters.
  std::string big = data_url("png", png + std::string(700000, '\0'));
  // Base64 turns three bytes into four characters, so 700000 added bytes give over 933,000
  // characters and 600000 give a little over 800,000. The cap lies between the two; if it were
  // changed, these asserts would show that the samples no longer sit on either side of it.
  ASSERT_GT(big.size(), MAX_PHOTO_DATA_CHARS);
  EXPECT_EQ(photo_image_type(big), "");
  std::string under = data_url("png", png + std::string(600000, '\0'));
  ASSERT_LE(under.size(), MAX_PHOTO_DATA_CHARS);
  EXPECT_EQ(photo_image_type(under), "png");
}

TEST(InspectionPhotos, FirstEightValidOnes) {
  const std::string good = data_url("png", base64_decode(PNG_B64));
  // Ten entries in all: one good, two invalid, then seven good. The cut to eight comes before the
  // checks, so 1 + 5 = 6 remain; checking first would have given eight.
  Json raw = Json::array();
  raw.push_back(Json{{"name", "front"}, {"data", good}});
  raw.push_back(Json{{"data", "data:image/svg+xml;base64,PHN2Zz4="}});  // dropped
  raw.push_back("not a record");
  for (int i = 0; i < 7; ++i) raw.push_back(Json{{"data", good}});
  Json photos = _inspection_photos(raw);
  ASSERT_EQ(photos.size(), 6u);  // of the first eight, two were invalid; later ones never count
  EXPECT_EQ(photos[0], (Json{{"name", "front"}, {"data", good}}));
  // An entry without a name gets this default.
  EXPECT_EQ(photos[1]["name"], "Inspection photo");
  EXPECT_EQ(_inspection_photos(Json("x")), Json::array());
}

TEST(InspectionSummary, NeverCarriesPhotos) {
  Json rec{{"id", "EST-1"},
           {"project_id", ""},
           {"inspection_id", "INS-EST-1"},
           {"inspection",
            {{"status", ""}, {"damage_notes", " dent  "}, {"photos", {{{"data", "x"}}, {{"data", "y"}}}}}}};
  // Works in place and replaces the photo data with a count. A blank status becomes "Not
  // inspected", notes are trimmed, and both ids are copied in from the record around the
  // inspection. An empty project_id makes the source "invoice"; the call below passes one and gets
  // "project".
  _strip_inspection_bytes(rec);
  EXPECT_EQ(rec["inspection"], (Json{{"status", "Not inspected"},
                                     {"damage_notes", "dent"},
                                     {"photo_count", 2},
                                     {"project_id", ""},
                                     {"inspection_id", "INS-EST-1"},
                                     {"updated", ""},
                                     {"source", "invoice"}}));
  EXPECT_EQ(_inspection_meta(Json::object(), "PRJ-1")["source"], "project");
}

TEST_F(Projects, Technicians) {
  struct Refusal {
    Json body;
    const char* error;
  } refusals[] = {{Json{{"name", "   "}}, "Tech name is required."},
                  {Json::object(), "Tech name is required."},
                  {Json{{"id", "TECH-000000"}, {"name", "Zed"}}, "Tech not found."}};
  // The third body has a name but an unknown id: it is refused, not added as a new technician. The
  // empty list after the loop shows that no refused body left anything behind.
  for (const auto& r : refusals) {
    try {
      upsert_tech(lock_, r.body);
      ADD_FAILURE() << r.error;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), r.error);
    }
  }
  EXPECT_EQ(tech_public_list(lock_).size(), 0u);

  Json sam = upsert_tech(lock_, Json{{"name", " Sam "}});
  EXPECT_TRUE(std::regex_match(sam["id"].get<std::string>(), std::regex("TECH-[0-9A-F]{6}")));
  EXPECT_EQ(sam["name"], "Sam");
  EXPECT_EQ(sam["active"], true);
  const std::string id = sam["id"];
  // An update without "active" leaves the flag as it was; only an explicit false switches it off.
  EXPECT_EQ(upsert_tech(lock_, Json{{"id", id}, {"name", "Samuel"}})["active"], true);
  EXPECT_EQ(upsert_tech(lock_, Json{{"id", id}, {"name", "Samuel"}, {"active", false}})["active"],
            false);
  upsert_tech(lock_, Json{{"name", "Kim"}});
  EXPECT_EQ(file("techs.json"), tech_public_list(lock_));
  ASSERT_EQ(tech_public_list(lock_).size(), 2u);

  // Assigned, then deleted: the project keeps the copied name and id.
  Json& p = create_project(lock_, Json::object());
  // The technician is inactive by now and can still be assigned. The name is copied into the
  // project, which is why it outlives the deletion below.
  project_assign_tech(lock_, p, id);
  EXPECT_EQ(p["tech"], "Samuel");
  // An unknown id is refused, and the earlier assignment stays in place.
  EXPECT_THROW(project_assign_tech(lock_, p, "TECH-FFFFFF"), UserError);
  // The id is trimmed before the lookup. Deleting one that does not exist, as further down, also
  // reports success, so a repeated delete does no harm.
  Json r = delete_tech(lock_, " " + id + " ");
  EXPECT_EQ(r["deleted"], id);
  EXPECT_EQ(r["techs"].size(), 1u);
  EXPECT_EQ(delete_tech(lock_, "nobody")["ok"], true);
  EXPECT_EQ(p["tech"], "Samuel");
  EXPECT_EQ(p["tech_id"], id);
  // An empty id is not an unknown technician; it clears the assignment.
  project_assign_tech(lock_, p, "");
  EXPECT_EQ(p["tech"], "");
}

}  // namespace
}  // namespace vm::testing
