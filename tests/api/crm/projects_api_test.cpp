// Projects, inspections, job linking and technicians over HTTP, with real cuts writing the
// estimates that get linked.
#include <future>
#include <set>

#include "../cut/cut_fixture.h"
#include "api_harness.h"
#include "core/crypto.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// A real 1 x 1 PNG as a data URL.
const std::string PNG =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwAD"
    "hgGAWjR9awAAAABJRU5ErkJggg==";

// Serves both as a project's customer and as a cut's contact, so the two agree on each field that
// is filled.
const Json ANA{{"first", "Ana"}, {"last", "Diaz"}, {"email", "ana@x.com"},
               {"phone", "555 123 4567"}, {"vin", ""}};

// Makes estimates through real cuts and links them through the project routes. The helpers read
// the stores from disk, so a test can hold a reply against what was saved.
class ProjectsApi : public NoQueueCutShop {
 protected:
  // A shop with its customer portal switched off: these tests see the local side of every
  // change, and nothing leaves the machine (the portal's own tests run against the cloud's
  // stand-in, tests/api/cloud).
  void prepare() override {
    // The cut shop's own files come first; the portal settings are written after them so that they
    // stand.
    NoQueueCutShop::prepare();
    write_text(data_ / "settings.json",
               dump_store(Json{{"project_portal_enabled", false}, {"portal_v134_migrated", "1"}}));
  }
  // A cut with this contact, recorded by hand (no cutter answers): the written estimate.
  Json cut(const Json& customer) {
    // Loads the kit anew for each cut, so a test can cut several times in a row.
    load_kit(Json::array({"LEFT FRONT ROLLUP"}));
    Json sent = post("/api/cut", Json{{"customer", customer}}).json();
    Json e = post("/api/cut/record", Json{{"cut_id", sent["cut_id"]}}).json()["estimate"];
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The same goes for create below.
    EXPECT_TRUE(e.contains("id")) << e.dump();
    return e;
  }
  Json create(const Json& body) {
    HttpResult r = post("/api/projects/create", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["project"];
  }
  // Each estimate has a file of its own, named by its id; a file that does not parse gives null.
  Json record_file(const std::string& id) {
    return parse_json(read_text(data_ / "estimates" / (id + ".json"))).value_or(Json());
  }
  Json store(const char* name) { return parse_json(read_text(data_ / name)).value_or(Json()); }
  // Looks the project up in the listing. An unknown id gives null, whose fields then fail the
  // comparison.
  Json project(const std::string& id) {
    const Json all = get("/api/projects").json()["projects"];
    for (const auto& p : all)
      if (p["id"] == id) return p;
    return nullptr;
  }
};

TEST_F(ProjectsApi, ACutLinksItsEstimateToTheBestProject) {
  // Phone and vehicle only (55): below the threshold.
  Json weak = create(Json{{"customer", {{"first", "Zed"}, {"phone", "555-123-4567"}}},
                          {"vehicle", {{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}}}});
  Json none = cut(Json{{"first", "Bo"}, {"phone", "5551234567"}});
  // An unlinked estimate has an empty project_id rather than no key, in the reply and in its file.
  EXPECT_EQ(none["project_id"], "");
  EXPECT_EQ(record_file(none["id"])["project_id"], "");

  // Two projects with the same e-mail and name (60 each): the newest wins the tie.
  Json older = create(Json{{"customer", ANA}});
  Json newer = create(Json{{"customer", ANA}});
  // Capitals and a trailing blank in the e-mail do not stop the match. No phone is sent, so only
  // e-mail and name score, and the link shows that 60 is enough where 55 was not.
  Json e = cut(Json{{"first", "Ana"}, {"last", "Diaz"}, {"email", "ANA@x.com "}});
  EXPECT_EQ(e["project_id"], newer["id"]);
  Json stored = record_file(e["id"]);
  EXPECT_EQ(stored["project_id"], newer["id"]);
  // The link also copies the project's inspection summary into the estimate, here that of a
  // project nobody has inspected yet.
  EXPECT_EQ(stored["inspection"]["status"], "Not inspected");
  EXPECT_EQ(stored["inspection"]["project_id"], newer["id"]);
  EXPECT_EQ(project(newer["id"])["estimate_ids"], Json::array({e["id"]}));
  EXPECT_EQ(project(older["id"])["estimate_ids"], Json::array());
  EXPECT_EQ(project(weak["id"])["estimate_ids"], Json::array());
  // Three projects and two cuts exist by now, but only the linked pair has a row, with an id made
  // of "INS-" and the project's id.
  Json index = store("inspections.json");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0]["id"], "INS-" + newer["id"].get<std::string>());
  EXPECT_EQ(index[0]["estimate_ids"], Json::array({e["id"]}));

  // A VIN alone (other case and punctuation) links at 100.
  Json byvin = create(Json{{"customer", {{"first", "Vi"}}}, {"vehicle", {{"vin", "1ftfw1e50mfa12345"}}}});
  // Without the hyphen and in one case both VINs are the same 17 characters. The names Q and Vi
  // differ, so the VIN alone makes the link.
  Json v = cut(Json{{"first", "Q"}, {"vin", "1FTFW1E5-0MFA12345"}});
  EXPECT_EQ(v["project_id"], byvin["id"]);
}

TEST_F(ProjectsApi, CreateFromCutReusesTheProjectUntilForced) {
  // Nothing has been cut yet: the route still creates a project, with the default name and no
  // estimates.
  HttpResult empty = post("/api/projects/create-from-cut", Json::object());
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.json()["project"]["package"]["name"], "Cut job");
  EXPECT_EQ(empty.json()["project"]["estimate_ids"], Json::array());

  Json e = cut(Json{{"first", "Kim"}});
  // The request names no category; "Window Tint" is expected from the word in its notes.
  Json a = post("/api/projects/create-from-cut", Json{{"notes", "tint"}}).json()["project"];
  EXPECT_EQ(a["estimate_ids"], Json::array({e["id"]}));
  EXPECT_EQ(a["package"]["category"], "Window Tint");
  EXPECT_EQ(a["customer"]["first"], "Kim");  // the job's contact
  EXPECT_EQ(record_file(e["id"])["project_id"], a["id"]);
  // The last cut already belongs to project a, so a is returned instead of a second project for
  // the same cut.
  Json b = post("/api/projects/create-from-cut", Json::object()).json()["project"];
  EXPECT_EQ(b["id"], a["id"]);
  Json c = post("/api/projects/create-from-cut", Json{{"force_new", true}}).json()["project"];
  EXPECT_NE(c["id"], a["id"]);
  EXPECT_EQ(record_file(e["id"])["project_id"], c["id"]);  // a later link replaces the project
  // The one made before any cut, a, and the forced c; the repeated call for b added none.
  EXPECT_EQ(get("/api/projects").json()["projects"].size(), 3u);
}

TEST_F(ProjectsApi, ProgressRouteAndOlderRecords) {
  // The record lacks progress and has an unknown key. The file is replaced from outside, so the
  // app is stopped and started to load it.
  write_text(data_ / "projects.json",
             R"([{"id": "PRJ-OLD", "updated": "2024-05-01T10:00:00-04:00", "customer": {}, "x": 1}])");
  stop();
  start();
  Json old = project("PRJ-OLD");
  // A record without progress gets the first stage, 10 percent, and the project's own updated
  // time, so filling it in does not make an old project look freshly changed.
  EXPECT_EQ(old["progress"]["stage"], "Project Created");
  EXPECT_EQ(old["progress"]["percent"], 10);
  EXPECT_EQ(old["progress"]["updated"], "2024-05-01T10:00:00-04:00");
  Json listing = get("/api/projects").json();
  EXPECT_EQ(listing["progress_stages"].size(), 10u);
  EXPECT_TRUE(listing["packages"].is_array());
  EXPECT_EQ(get("/api/state").json()["progress_stages"], listing["progress_stages"]);

  // Stage names are compared exactly: "completed" is refused, "Completed" is accepted just below.
  HttpResult r = post("/api/projects/progress", Json{{"id", "PRJ-OLD"}, {"stage", "completed"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "Unknown progress stage."}}));
  r = post("/api/projects/progress", Json{{"id", "PRJ-OLD"}, {"stage", "Completed"}, {"note", " done "}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // The portal is switched off in the settings, so the change succeeds locally and carries no
  // link.
  EXPECT_EQ(j["portal_configured"], false);
  EXPECT_EQ(j["portal_url"], "");
  EXPECT_EQ(j["project"]["progress"]["percent"], 100);
  EXPECT_EQ(j["project"]["progress"]["note"], "done");
  EXPECT_EQ(j["project"]["x"], 1);  // unknown keys survive
  EXPECT_EQ(store("projects.json")[0]["progress"], j["project"]["progress"]);
  EXPECT_EQ(post("/api/projects/progress", Json{{"id", "PRJ-NO"}, {"stage", "Completed"}}).status, 404);
}

TEST_F(ProjectsApi, PhotosStayOnTheProjectAndRecordsKeepTheSummary) {
  Json p = create(Json{{"customer", ANA}});
  Json e = cut(ANA);
  ASSERT_EQ(e["project_id"], p["id"]);
  // Three photos that must be refused: a type other than a plain image, HTML that claims to be a
  // PNG, and a real PNG padded with 'A' to 900001 characters in all.
  const std::string svg = "data:image/svg+xml;base64," + base64_encode("<svg onload='x()'/>");
  const std::string fake = "data:image/png;base64," + base64_encode("<html><script>");
  const std::string big = PNG + std::string(900001 - PNG.size(), 'A');
  HttpResult r = post("/api/projects/inspection",
                      Json{{"id", p["id"]},
                           {"inspection",
                            {{"status", ""},
                             {"damage_notes", " chip on hood "},
                             {"photos",
                              {{{"name", "hood"}, {"data", PNG}},
                               {{"data", svg}},
                               {{"data", fake}},
                               {{"data", big}}}}}}});
  // The request succeeds although three of the four photos are unusable; those are dropped and
  // only the small PNG is kept.
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  Json j = r.json();
  // The error text comes with status 200: it tells only that nothing went to the portal, while the
  // inspection is saved here.
  EXPECT_EQ(j["error"], "Portal not configured yet.");
  EXPECT_EQ(j["linked_invoices"], Json::array({e["id"]}));
  // A blank status on a saved inspection becomes "Inspected".
  EXPECT_EQ(j["project"]["inspection"]["status"], "Inspected");
  ASSERT_EQ(j["project"]["inspection"]["photos"].size(), 1u);
  EXPECT_EQ(j["project"]["inspection"]["photos"][0], (Json{{"name", "hood"}, {"data", PNG}}));

  // The record file holds the summary only; the index row counts the photo.
  Json rec = record_file(e["id"]);
  EXPECT_EQ(rec["inspection"]["photo_count"], 1);
  EXPECT_EQ(rec["inspection"]["damage_notes"], "chip on hood");
  EXPECT_FALSE(rec["inspection"].contains("photos"));
  // Searching the raw text finds image data under any key, not just under photos.
  EXPECT_EQ(read_text(data_ / "estimates" / (e["id"].get<std::string>() + ".json")).find("base64"),
            std::string::npos);
  EXPECT_EQ(read_text(data_ / "inspections.json").find("base64"), std::string::npos);
  // The photo is kept on the project and served with the invoice's inspection.
  EXPECT_EQ(store("projects.json")[0]["inspection"]["photos"][0]["data"], PNG);
  Json shown = get("/api/invoices/inspection?id=" + e["id"].get<std::string>()).json();
  EXPECT_EQ(shown["inspection"]["photos"][0]["data"], PNG);
  EXPECT_EQ(shown["inspection"]["source"], "project");
  // The invoice row carries the number of photos, not the photos.
  EXPECT_EQ(shown["invoice"]["inspection_photos"], 1);

  // An invoice save without photos keeps them; a project save without photos clears them.
  post("/api/invoices/inspection", Json{{"id", e["id"]}, {"inspection", {{"status", "Inspected"}}}});
  EXPECT_EQ(project(p["id"])["inspection"]["photos"].size(), 1u);
  // The save above did not send the notes, so they are kept.
  EXPECT_EQ(project(p["id"])["inspection"]["damage_notes"], "chip on hood");
  // A key that is sent counts even when empty: this clears the notes that the previous save left
  // alone.
  post("/api/invoices/inspection", Json{{"id", e["id"]}, {"inspection", {{"damage_notes", ""}}}});
  EXPECT_EQ(project(p["id"])["inspection"]["damage_notes"], "");
  // An empty inspection on the project route still clears the photos, where the invoice route
  // above kept them.
  post("/api/projects/inspection", Json{{"id", p["id"]}, {"inspection", Json::object()}});
  EXPECT_EQ(project(p["id"])["inspection"]["photos"], Json::array());
  // Clearing the photos reaches the linked estimate too: its summary now counts none.
  EXPECT_EQ(record_file(e["id"])["inspection"]["photo_count"], 0);
}

TEST_F(ProjectsApi, InvoiceOnlyInspectionLivesInItsIndexEntry) {
  Json e = cut(Json{{"first", "Solo"}});
  // No project exists yet, so there is nothing to link to and the inspection must be kept without
  // one.
  ASSERT_EQ(e["project_id"], "");
  const std::string id = e["id"];
  Json j = post("/api/invoices/inspection",
                Json{{"id", id}, {"inspection", {{"damage_notes", "scratch"}, {"photos", {{{"data", PNG}}}}}}})
               .json();
  EXPECT_EQ(j["project"], nullptr);
  EXPECT_EQ(j["inspection"]["photos"].size(), 1u);
  EXPECT_EQ(j["inspection"]["source"], "invoice");
  Json index = store("inspections.json");
  ASSERT_EQ(index.size(), 1u);
  // With no project the row's id is built from the invoice's id, and the row holds the photos
  // itself.
  EXPECT_EQ(index[0]["id"], "INS-" + id);
  EXPECT_EQ(index[0]["photos"][0]["data"], PNG);
  EXPECT_EQ(record_file(id)["inspection_id"], "INS-" + id);
  EXPECT_FALSE(record_file(id)["inspection"].contains("photos"));
  // Without photos the entry's photos are emptied.
  post("/api/invoices/inspection", Json{{"id", id}, {"inspection", {{"status", "Inspected"}}}});
  EXPECT_EQ(store("inspections.json")[0]["photos"], Json::array());

  // Linked to a job: the entry follows the project and holds no photos.
  Json p = create(Json{{"customer", {{"first", "Other"}}}});
  HttpResult r = post("/api/invoices/link-job", Json{{"id", id}, {"project_id", p["id"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["estimate"]["project_id"], p["id"]);
  EXPECT_FALSE(store("inspections.json")[0].contains("photos"));
  // Both ids are unknown, and the invoice's message wins: it is looked up before the project.
  EXPECT_EQ(post("/api/invoices/link-job", Json{{"id", "EST-NO"}, {"project_id", "PRJ-NO"}}).json()["error"],
            "Invoice not found.");
  EXPECT_EQ(post("/api/invoices/link-job", Json{{"id", id}, {"project_id", "PRJ-NO"}}).json()["error"],
            "Project not found.");
}

TEST_F(ProjectsApi, LinkingCarriesAnInvoiceInspectionIntoAnUninspectedProject) {
  Json e = cut(Json{{"first", "Solo"}});
  const std::string id = e["id"];
  post("/api/invoices/inspection",
       Json{{"id", id}, {"inspection", {{"damage_notes", " dent "}, {"photos", {{{"name", "door"}, {"data", PNG}}}}}}});
  Json fresh = create(Json{{"customer", {{"first", "Other"}}}});
  Json done = create(Json{{"customer", {{"first", "Third"}}}});
  // Marks this project as inspected before the invoice is linked to it.
  post("/api/projects/inspection", Json{{"id", done["id"]}, {"inspection", {{"damage_notes", "own notes"}}}});

  // A project already inspected keeps its own inspection.
  post("/api/invoices/link-job", Json{{"id", id}, {"project_id", done["id"]}});
  // The invoice's " dent " and its photo do not replace what the project already has.
  EXPECT_EQ(project(done["id"])["inspection"]["damage_notes"], "own notes");
  EXPECT_EQ(project(done["id"])["inspection"]["photos"], Json::array());

  // The first invoice now belongs to the inspected project, so a second, unlinked one is needed
  // for the other case.
  Json e2 = cut(Json{{"first", "Solo2"}});
  const std::string id2 = e2["id"];
  post("/api/invoices/inspection", Json{{"id", id2}, {"inspection", {{"damage_notes", "scuff"}, {"photos", {{{"data", PNG}}}}}}});
  HttpResult r = post("/api/invoices/link-job", Json{{"id", id2}, {"project_id", fresh["id"]}});
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  Json insp = project(fresh["id"])["inspection"];
  // The project had no inspection of its own, so it takes over the invoice's notes, status and
  // photo.
  EXPECT_EQ(insp["damage_notes"], "scuff");
  EXPECT_EQ(insp["status"], "Inspected");
  ASSERT_EQ(insp["photos"].size(), 1u);
  EXPECT_EQ(insp["photos"][0]["data"], PNG);
  EXPECT_EQ(r.json()["inspection"]["photos"].size(), 1u);
  EXPECT_EQ(record_file(id2)["inspection"]["photo_count"], 1);
  // After linking, photos are held by the projects only. The loop also covers the first invoice,
  // whose project refused its photo.
  for (const auto& entry : store("inspections.json")) EXPECT_FALSE(entry.contains("photos")) << entry.dump();
}

TEST_F(ProjectsApi, JobsFromInvoicesAndLinks) {
  // The invoice id is required; an empty body is refused.
  EXPECT_EQ(post("/api/invoices/create-job", Json::object()).status, 400);
  Json e = cut(Json{{"first", "Lee"}, {"email", "lee@x.com"}});
  HttpResult r = post("/api/invoices/create-job", Json{{"id", e["id"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json p = r.json()["project"];
  // The package is made from the invoice: its id is fixed, its name is the invoice's id, and it
  // has one item for each line item.
  EXPECT_EQ(p["package"]["id"], "from-invoice");
  EXPECT_EQ(p["package"]["name"], e["id"]);
  EXPECT_EQ(p["package"]["items"].size(), e["line_items"].size());
  EXPECT_EQ(p["notes"], "Linked from " + e["id"].get<std::string>());
  EXPECT_EQ(p["estimate_ids"], Json::array({e["id"]}));
  EXPECT_EQ(p["customer"]["email"], "lee@x.com");
  EXPECT_EQ(r.json()["estimate"]["project_id"], p["id"]);

  Json other = create(Json::object());
  // The project may be named by project_id or, as in the second call below, by id.
  r = post("/api/projects/link-invoice", Json{{"project_id", other["id"]}, {"estimate_id", e["id"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["linked_invoices"], Json::array({e["id"]}));
  r = post("/api/projects/link-invoice", Json{{"id", other["id"]}, {"estimate_id", e["id"]}});
  EXPECT_EQ(r.json()["linked_invoices"], Json::array({e["id"]}));  // linked once
  // No invoice is named here either, yet the answer is about the project: on this route the
  // project is checked first.
  EXPECT_EQ(post("/api/projects/link-invoice", Json{{"id", "PRJ-NO"}}).json()["error"],
            "Project not found.");
  EXPECT_EQ(post("/api/projects/link-invoice", Json{{"id", other["id"]}, {"estimate_id", "EST-NO"}})
                .json()["error"],
            "Invoice not found.");
}

TEST_F(ProjectsApi, ProjectsCreatedAtOnceGetTheirOwnIds) {
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] {
      // i is captured by value, because the loop goes on changing it while the threads run.
      return post("/api/projects/create", Json{{"notes", std::to_string(i)}}).json();
    }));
  std::set<std::string> ids;
  // get waits for each call in turn. The set drops repeated ids, so eight entries mean that no two
  // projects share one.
  for (auto& c : calls) ids.insert(c.get()["project"]["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 8u);
  // Eight projects in the file as well: no save made at the same moment overwrote another.
  EXPECT_EQ(store("projects.json").size(), 8u);
  // The quantity is not a number, so the project is refused, and the count below shows that
  // nothing was stored.
  HttpResult bad = post("/api/projects/create", Json{{"package", {{"items", {{{"quantity", "many"}}}}}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["ok"], false);
  EXPECT_EQ(store("projects.json").size(), 8u);
}

TEST_F(ProjectsApi, TechniciansAndAssignment) {
  HttpResult r = post("/api/techs/save", Json{{"name", "  "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "Tech name is required."}}));
  // An id that nobody has is an error here and does not create a technician.
  EXPECT_EQ(post("/api/techs/save", Json{{"id", "TECH-000000"}, {"name", "X"}}).json()["error"],
            "Tech not found.");
  Json t = post("/api/techs/save", Json{{"name", "Sam"}}).json()["tech"];
  post("/api/techs/save", Json{{"id", t["id"]}, {"name", "Sam"}, {"active", false}});
  Json list = get("/api/techs").json()["techs"];
  // Saving with the known id changed Sam in place instead of adding a second entry, and an
  // inactive technician stays in the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["active"], false);
  EXPECT_EQ(get("/api/state").json()["techs"], list);

  Json p = create(Json::object());
  // Sam is inactive by now and can still be assigned. The request sends only the id; the project
  // gets the name as well.
  r = post("/api/projects/assign-tech", Json{{"id", p["id"]}, {"tech_id", t["id"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["project"]["tech"], "Sam");
  // An unknown technician is a bad request (400), an unknown project on the next line is not found
  // (404).
  EXPECT_EQ(post("/api/projects/assign-tech", Json{{"id", p["id"]}, {"tech_id", "TECH-NOPE"}}).status, 400);
  EXPECT_EQ(post("/api/projects/assign-tech", Json{{"id", "PRJ-NO"}}).status, 404);
  Json d = post("/api/techs/delete", Json{{"id", t["id"]}}).json();
  EXPECT_EQ(d, (Json{{"ok", true}, {"deleted", t["id"]}, {"techs", Json::array()}}));
  EXPECT_EQ(project(p["id"])["tech_id"], t["id"]);  // copies stay
}

}  // namespace
}  // namespace vm::testing
