// The cloud side against the real thing: the REST stand-in of scripts/peers/postgres over
// HTTPS with its data in PostgreSQL (VM_CLOUD_URL, VM_CLOUD_CA, VM_CLOUD_ANON_KEY, VM_PG_*), and
// a small loopback server of the test's own for replies the stand-in never gives (a stall, a
// 500). What reached the cloud is read back from PostgreSQL with psql.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "api_harness.h"
#include "app_shell/outgoing.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "cloud/cloud_api.h"
#include "cloud/pattern_requests.h"
#include "core/http_client.h"
#include "core/process.h"
#include "core/text.h"

// POSIX leaves this declaration to the program. OwnStandIn::start() hands it to posix_spawn(), so
// the child sees the variables set just before.
extern char** environ;

namespace vm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An unset variable and an empty one both read as "", so callers need one test for "not
// configured".
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One query's rows as psql prints them unaligned ("a|b" per line), trailing newline removed.
std::string sql(const std::string& query) {
  // -X skips any psqlrc, so a developer's own psql settings cannot change the output, and -t drops
  // the header and row count. The arguments go as a list, so the query needs no shell quoting.
  ProcessResult r = run_process({"psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", env_text("VM_PG_HOST"),
                                 "-p", env_text("VM_PG_PORT"), "-U", "cloud", "-d", "cloud", "-c", query});
  // Not fatal: the helper still returns what psql printed, and the caller's comparison then fails
  // beside this message.
  EXPECT_TRUE(r.ok()) << query << "\n" << r.err;
  // Strips every newline at the end, not just one, so trailing rows that are empty disappear too:
  // "a\n\n" becomes "a".
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A text as an SQL literal (the test's own constants only).
std::string lit(const std::string& s) {
  // A quote inside the text is doubled, the SQL way to write it: O'Hara becomes 'O''Hara'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The database outlives a test run, so the process id and the test's name go into each value.
// Counts by model or organization then see this run's rows and not those of earlier ones.
std::string unique(const std::string& stem) {
  return stem + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class CloudApi : public ApiTest {
 protected:
  // url_ and key_ have to be read before ApiTest::SetUp(), because that calls prepare(), which
  // writes them into settings.json. A skip returns before any folder or server exists; TearDown()
  // still runs then and copes with both missing.
  void SetUp() override {
    url_ = env_text("VM_CLOUD_URL");
    if (url_.empty()) GTEST_SKIP() << "VM_CLOUD_URL is not set (scripts/peers/postgres)";
    key_ = env_text("VM_CLOUD_ANON_KEY");
    ApiTest::SetUp();
  }
  void prepare() override {
    fs::copy_file(env_text("VM_CLOUD_CA"), root_ / "cacert.pem");
    write_text(data_ / "settings.json", dump_store(Json{{"supabase_url", cloud_url()}, {"supabase_anon_key", key_}}));
  }
  // Virtual so that CloudFaults can point the program at its own server while prepare() stays the
  // same.
  virtual std::string cloud_url() { return url_; }
  // The cloud values are no setting of the settings form: they come from settings.json or
  // cloud_settings.json, so the test sets them in memory and in the file.
  void set_cloud(const std::string& url, const std::string& key) {
    // The program runs in this process, so its live settings can be reached directly. One lock
    // spans both values and the save, so a request thread cannot pick up the new address with the
    // old key.
    StateLock lock = lock_state();
    shop_settings(lock).set("supabase_url", url);
    shop_settings(lock).set("supabase_anon_key", key);
    save_settings_file(lock);
  }
  // Files a request for a 2021 Ford with the given model. The blanks around notes and shop are
  // deliberate: the arrival test expects them trimmed in the database. Fields in extra are added,
  // or replace a default of the same name.
  Json file_request(const std::string& model, const Json& extra = Json::object()) {
    Json body{{"year", "2021"}, {"make", "Ford"}, {"model", model}, {"notes", "  door glass  "}, {"shop", " Tint Co "}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    HttpResult r = post("/api/pattern-request", body);
    // The route answers 200 even when the upload failed, since the request was kept locally.
    // Callers read cloud_ok to learn about the upload.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // An empty email makes the project a walk-in, which the refusal tests rely on.
  Json make_project(const std::string& email) {
    HttpResult r = post("/api/projects/create",
                        {{"customer", {{"first", "Ana"}, {"last", "Diaz"}, {"email", email}}},
                         {"vehicle", {{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}}},
                         {"package", {{"name", "Full front"}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["project"];
  }
  std::string url_, key_;
};

// A closed loopback port: nothing answers there.
std::string closed_address() { return "https://127.0.0.1:9"; }

// Follows one request through the reply, the cloud's table and the local file, then checks a
// repeat, a refused key and invalid input.
TEST_F(CloudApi, PatternRequestArrivesWithTheContractsHeadersAndFields) {
  const std::string model = unique("F-150");
  Json j = file_request(model, {{"contact", {{"name", "Ana"}, {"email", "ana@example.com"}}}});
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["cloud_ok"], true) << j.dump();
  EXPECT_EQ(j["queued_local"], true);
  // 201 is HTTP's "Created", so the cloud reports a new row and not just an accepted call.
  EXPECT_EQ(j["cloud"]["status"], 201);
  const std::string id = j["request"]["id"];
  EXPECT_EQ(id.rfind("PAT-", 0), 0u);
  // The row shows what the program derives from the body: vehicle is year, make and model joined
  // by blanks, "  door glass  " arrives as "door glass", and contact is stored as JSON that can be
  // queried by key.
  EXPECT_EQ(sql("select year, make, model, vehicle, notes, shop, status, source, contact->>'email' "
                "from shop_pattern_requests where id = " + lit(id)),
            "2021|Ford|" + model + "|2021 Ford " + model + "|door glass|Tint Co|open|shop|ana@example.com");
  // Stored locally, with the upload's result.
  Json disk = *parse_json(read_text(data_ / "pattern_requests.json"));
  // Fatal on a wrong size, because the next line indexes the first entry.
  ASSERT_EQ(disk.size(), 1u);
  EXPECT_EQ(disk[0]["cloud"]["ok"], true);

  // The same vehicle in other letter case files nothing new.
  Json again = post("/api/pattern-request", {{"year", "2021"}, {"make", "FORD"}, {"model", lower(model)}}).json();
  // The earlier id comes back, so the match ignored case in both make and model. The count below
  // shows that no second row was uploaded either.
  EXPECT_EQ(again["request"]["id"], id);
  EXPECT_EQ(sql("select count(*) from shop_pattern_requests where model = " + lit(model)), "1");

  // A wrong key is refused by the cloud: the request is kept, queued, with the cloud's words.
  set_cloud(url_, "sb_publishable_wrong-key-000000000000000000000");
  // The suffix makes this a different vehicle. With the plain model the program would find the
  // open request from above and file nothing new.
  Json refused = file_request(model + "-b");
  EXPECT_EQ(refused["cloud_ok"], false);
  EXPECT_NE(refused["cloud"]["error"].get<std::string>().find("Invalid API key"), std::string::npos) << refused.dump();
  EXPECT_EQ(sql("select count(*) from shop_pattern_requests where model = " + lit(model + "-b")), "0");

  // The blank make is present but holds only a space, so this checks that required fields are
  // judged after trimming.
  HttpResult bad = post("/api/pattern-request", {{"year", "2021"}, {"make", " "}, {"model", "X"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"], "Year, make, and model are required.");
}

// Two requests queue while the cloud is away and one of them is closed. When the cloud returns, a
// pass may send the open one alone.
TEST_F(CloudApi, QueuedOfflineIsSentOnceWhenTheCloudAnswersAndClosedOnesNever) {
  set_cloud(closed_address(), key_);
  const std::string model = unique("Model-Y");
  Json queued = file_request(model);
  EXPECT_EQ(queued["cloud_ok"], false);
  EXPECT_EQ(queued["queued_local"], true);
  // The wording depends on the network failure, so the test asks only for some text.
  EXPECT_FALSE(queued["cloud"]["error"].get<std::string>().empty());
  Json closed = file_request(model + "-closed");
  HttpResult c = post("/api/pattern-request", {{"id", closed["request"]["id"]}, {"close", true}});
  ASSERT_EQ(c.status, 200);
  EXPECT_EQ(c.json()["updated"], 1);

  set_cloud(url_, key_);
  // Calls the retry pass directly instead of waiting for a background watcher, which makes the
  // counts exact. Two requests were filed, but the closed one is left out before it is even tried,
  // hence tried = 1.
  Json pass = retry_pending_pattern_request_cloud();
  EXPECT_EQ(pass["tried"], 1) << pass.dump();
  EXPECT_EQ(pass["sent"], 1);
  EXPECT_EQ(retry_pending_pattern_request_cloud()["tried"], 0);  // a success is never repeated
  EXPECT_EQ(sql("select count(*) from shop_pattern_requests where model = " + lit(model)), "1");
  EXPECT_EQ(sql("select count(*) from shop_pattern_requests where model = " + lit(model + "-closed")), "0");
}

// Shows the limit on one retry pass: 30 queued requests leave as 25 and then 5, with none lost or
// sent twice at the boundary.
TEST_F(CloudApi, ThirtyPendingGoTwentyFiveInOnePassAndFiveInTheNext) {
  set_cloud(closed_address(), key_);
  const std::string stem = unique("Bulk");
  // The index gives each request a vehicle of its own; equal vehicles would collapse into a single
  // open request.
  for (int i = 0; i < 30; ++i) file_request(stem + "-" + std::to_string(i));
  set_cloud(url_, key_);
  EXPECT_EQ(retry_pending_pattern_request_cloud()["sent"], 25);
  EXPECT_EQ(retry_pending_pattern_request_cloud()["sent"], 5);
  // Distinct ids and all rows are counted together. A request uploaded twice under one id would
  // give "30/31", a lost one "29/29".
  EXPECT_EQ(sql("select count(distinct id) || '/' || count(*) from shop_pattern_requests where model like " +
                lit(stem + "-%")),
            "30/30");
}

// A filter value with every character that could act as filter or query syntax reaches
// PostgreSQL as the same text: only the organization's jobs come back.
TEST_F(CloudApi, JobsPullTwiceMakesNoDuplicatesAndFilterValuesStayValues) {
  // The name holds a comma, brackets, a dot, a star and the characters & % = #, then a blank and
  // an é written as its two UTF-8 bytes. Each could end or change a filter if it were sent bare.
  const std::string org = unique("acme,(x).*&%=#") + " \xC3\xA9";
  const std::string token = unique("session");
  // Ties the access token to the organization on the cloud side. The token "stale" used at the end
  // has no such row.
  sql("insert into portal_sessions values (" + lit(token) + ", " + lit(org) + ")");
  const std::string a = unique("job-a"), b = unique("job-b");
  // The two jobs carry the awkward values whose conversion is checked below: a padded, mixed-case
  // status, a one-word name, a length given as text, a length that is no number and a missing
  // date.
  sql("insert into jobs(id, organization_id, status, customer_name, customer_email, title, vehicle_label, "
      "length_in, scheduled_date) values (" + lit(a) + ", " + lit(org) + ", ' In_Shop ', 'Cher', "
      "'cher@example.com', 'Full wrap', '2020 Tesla Model 3', '60', '2025-05-01'), (" +
      lit(b) + ", " + lit(org) + ", 'cancelled', 'Bo Diddley Jr', '', '', '', 'abc', null)");
  // substr(0, 4) is "acme", the part of the name before its comma. A filter value cut off at the
  // comma would match this job, and the first pull would not be the expected two.
  sql("insert into jobs(id, organization_id, status) values (" + lit(unique("job-other")) + ", " +
      lit(org.substr(0, 4)) + ", 'booked')");

  HttpResult first = post("/api/portal/sync-jobs", {{"organization_id", org}, {"access_token", token}});
  ASSERT_EQ(first.status, 200) << first.body;
  Json f = first.json();
  EXPECT_EQ(f["pulled"], 2);
  EXPECT_EQ(f["created"], 2);
  // The same pull again must find the projects by their job ids: nothing created, both updated.
  HttpResult second = post("/api/portal/sync-jobs", {{"organization_id", org}, {"access_token", token}});
  Json s = second.json();
  EXPECT_EQ(s["created"], 0) << second.body;
  EXPECT_EQ(s["updated"], 2);

  Json projects = get("/api/projects").json()["projects"];
  // Counts the projects found, because the loop would pass without checking anything if neither
  // job had become a project.
  int tied = 0;
  for (const auto& p : projects) {
    // value() with a default is needed because a project without a portal job may lack this key.
    if (p.value("portal_job_id", "") == a) {
      ++tied;
      EXPECT_EQ(p["status"], "in_shop");
      EXPECT_EQ(p["progress"]["stage"], "Vehicle Received");
      // A one-word name becomes the first name and leaves the last name empty. "Bo Diddley Jr" is
      // split at its first blank, so the rest, "Diddley Jr", is the last name.
      EXPECT_EQ(p["customer"]["first"], "Cher");
      EXPECT_EQ(p["customer"]["last"], "");
      EXPECT_EQ(p["vehicle"]["label"], "2020 Tesla Model 3");
      // The cloud's text "60" arrives as a number. The other job's "abc" cannot be converted, and
      // its field is left out instead of set to zero.
      EXPECT_EQ(p["length_in"], 60.0);
      EXPECT_EQ(p["source"], "company_portal");
    } else if (p.value("portal_job_id", "") == b) {
      ++tied;
      EXPECT_EQ(p["status"], "cancelled");
      // A cancelled job changes the status but leaves the stage at its starting value.
      EXPECT_EQ(p["progress"]["stage"], "Project Created");
      EXPECT_EQ(p["customer"]["last"], "Diddley Jr");
      EXPECT_FALSE(p.contains("length_in"));
    }
  }
  EXPECT_EQ(tied, 2);

  // A token the cloud does not accept and a missing token give different codes, so the shop can be
  // told which of the two to mend.
  Json denied = post("/api/portal/sync-jobs", {{"organization_id", org}, {"access_token", "stale"}}).json();
  EXPECT_EQ(denied["ok"], false);
  EXPECT_EQ(denied["code"], "portal_auth_failed");
  EXPECT_EQ(post("/api/portal/sync-jobs", {{"organization_id", org}}).json()["code"], "missing_token");
}

// Takes one project through its whole portal life: made, updated by stage, mailed about, opened
// and approved by the customer, and read back by the shop.
TEST_F(CloudApi, PortalIsMadeOnceTheCustomerApprovesAndTheShopSeesIt) {
  Json p = make_project("ana@example.com");
  const std::string id = p["id"];
  HttpResult made = post("/api/projects/portal", {{"id", id}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string portal_url = made.json()["project"]["portal_url"];
  const std::string token = made.json()["project"]["portal_token"];
  EXPECT_EQ(portal_url, url_ + "/functions/v1/project-api?token=" + token);
  EXPECT_GE(token.size(), 32u);  // at least 128 random bits, hex
  // Asking again returns the same token, so a link already given to a customer keeps working. The
  // count in the cloud confirms that no second portal was made.
  EXPECT_EQ(post("/api/projects/portal", {{"id", id}}).json()["project"]["portal_token"], token);
  EXPECT_EQ(sql("select count(*) from portals where project_id = " + lit(id)), "1");

  // A stage change is pushed, with the customer's e-mail asked for.
  HttpResult moved = post("/api/projects/progress", {{"id", id}, {"stage", "Installation"}, {"note", "film on"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["notified"], true);
  EXPECT_EQ(moved.json()["email"]["to"], "ana@example.com");
  // Read from the cloud's stored snapshot, so this proves the stage was pushed and not merely
  // saved locally.
  EXPECT_EQ(sql("select snapshot->'progress'->>'stage' from portals where token = " + lit(token)), "Installation");
  HttpResult update = post("/api/projects/send-update", {{"id", id}});
  EXPECT_EQ(update.status, 200) << update.body;
  post("/api/projects/progress", {{"id", id}, {"stage", "Completed"}});
  post("/api/projects/send-update", {{"id", id}});
  // Two progress calls and two send-update calls stand against four rows in order of id. The kind
  // turns to "ready" in the last row, after the stage has become Completed.
  EXPECT_EQ(sql("select string_agg(kind, ',' order by id) from portal_emails where token = " + lit(token)),
            "status,status,status,ready");

  // The customer opens the link and approves.
  HttpSetup setup{"test", root_ / "cacert.pem"};
  HttpResponse page = http_get(setup, portal_url, {5s, 100000});
  ASSERT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("<p id=stage>Completed</p>"), std::string::npos) << page.body;
  // The answer goes straight to the cloud, past the program. The program can therefore learn of it
  // only by asking, which the activity call below does.
  HttpResponse answer = http_post_form(setup, url_ + "/functions/v1/project-api",
                                       {{"token", token}, {"decision", "approve"}, {"message", "Looks great"}}, {5s, 100000});
  EXPECT_EQ(answer.status, 200);
  Json activity = post("/api/projects/activity", {{"id", id}}).json();
  EXPECT_EQ(activity["ok"], true) << activity.dump();
  EXPECT_EQ(activity["status"], "approved");
  EXPECT_EQ(activity["messages"][0]["body"], "Looks great");
  // The activity list also holds other events, so the approval is looked for anywhere in it and
  // not at a fixed place.
  bool approved = false;
  for (const auto& a : activity["activity"]) approved = approved || a["kind"] == "approved";
  EXPECT_TRUE(approved);
}

// Covers the cases where a portal action cannot go ahead: no customer e-mail, an unknown project,
// no shop mail, the portal switched off, and addresses that must not be opened.
TEST_F(CloudApi, PortalRefusalsAndWalkIns) {
  Json walk_in = make_project("");
  HttpResult skipped = post("/api/projects/send-update", {{"id", walk_in["id"]}});
  // A missing address is no error for an update: the route answers 200 and says it skipped the
  // mail. Sending for approval below cannot work without an address, so there the same project
  // gets 400.
  EXPECT_EQ(skipped.status, 200) << skipped.body;
  EXPECT_EQ(skipped.json()["skipped"], true);
  EXPECT_EQ(skipped.json()["code"], "no_customer_email");
  EXPECT_EQ(post("/api/projects/approve-sync", {{"id", walk_in["id"]}}).json()["ok"], true);
  EXPECT_EQ(post("/api/projects/portal", {{"id", "PRJ-none"}}).status, 404);
  HttpResult send = post("/api/projects/send", {{"id", walk_in["id"]}});
  EXPECT_EQ(send.status, 400);
  EXPECT_EQ(send.json()["error"], "Customer email is required before sending for approval.");
  // Without the shop's own mail the approval is made and stays pending; the reply carries the
  // approval address so that the shop can pass it on another way.
  Json mailed = make_project("ana@example.com");
  // This fixture writes no SMTP settings, so the mail step fails after the approval has been made.
  // CloudApproval covers the case where the mail goes out.
  HttpResult unsent = post("/api/projects/send", {{"id", mailed["id"]}});
  EXPECT_EQ(unsent.status, 400);
  EXPECT_EQ(unsent.json()["error"], "Connect shop email in Admin to send approval emails.");
  EXPECT_EQ(unsent.json()["project"]["status"], "pending_approval");
  EXPECT_EQ(unsent.json()["approval_url"],
            url_ + "/functions/v1/project-api?token=" + unsent.json()["project"]["approval_token"].get<std::string>());

  // Turns the portal off while the cloud address and key stay set, so the refusals below come from
  // this switch alone.
  ASSERT_EQ(post("/api/settings", {{"project_portal_enabled", false}}).status, 200);
  HttpResult off = post("/api/projects/portal", {{"id", walk_in["id"]}});
  EXPECT_EQ(off.status, 400);
  EXPECT_EQ(off.json()["code"], "portal_not_configured");
  // Progress is the shop's own record, so it is saved with status 200 although there is no portal
  // to push it to.
  HttpResult progress = post("/api/projects/progress", {{"id", walk_in["id"]}, {"stage", "In Bay"}});
  EXPECT_EQ(progress.status, 200);
  EXPECT_EQ(progress.json()["portal_configured"], false);
  EXPECT_EQ(progress.json()["project"]["progress"]["stage"], "In Bay");

  // Plain http, a script, a local file, a bare path and an https address with an empty host. The
  // last one shows that checking the scheme alone is not enough.
  for (const char* bad : {"http://portal.example.com", "javascript:alert(1)", "file:///etc/passwd", "/tmp/x",
                          "https:///nohost"}) {
    HttpResult r = post("/api/portal/open", {{"url", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.json()["error"], "Portal URL must be https.") << bad;
  }
}

// The cloud connection from the Admin screen: saved through the settings (the access token in
// the credential store only), refused in words when unsafe, and tried with one call.
TEST_F(CloudApi, AdminSavesTheCloudConnectionAndTestsIt) {
  // Clears the values prepare() wrote, so a working connection later on can only come from the
  // settings posted here.
  set_cloud("", "");
  const std::string token = unique("portal-session-secret");
  // The address is sent with blanks around it and a slash at its end, and is expected back as
  // plain url_. The organization id is trimmed in the same way.
  HttpResult saved = post("/api/settings", {{"supabase_url", " " + url_ + "/ "},
                                            {"supabase_anon_key", key_},
                                            {"portal_organization_id", " org-7 "},
                                            {"portal_access_token", token}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json view = saved.json()["settings"];
  EXPECT_EQ(view["supabase_url"], url_);
  EXPECT_EQ(view["supabase_anon_key"], key_);
  EXPECT_EQ(view["portal_organization_id"], "org-7");
  // The token is write-only for the front end: its field comes back empty and a flag says that one
  // is stored.
  EXPECT_EQ(view["portal_access_token"], "");
  EXPECT_EQ(view["portal_access_token_set"], true);
  EXPECT_EQ(saved.json()["cloud"], (Json{{"url", url_}, {"anon_key", key_}, {"portal_configured", true}}));
  // Searches the whole reply, so the token would be found under any key. The state reply and
  // settings.json get the same search.
  EXPECT_EQ(saved.body.find(token), std::string::npos);
  EXPECT_EQ(get("/api/state").body.find(token), std::string::npos);
  const std::string file = read_text(data_ / "settings.json");
  EXPECT_NE(file.find("\"supabase_url\": \"" + url_ + "\""), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_EQ(file_request(unique("Saved"))["cloud_ok"], true);  // the saved values are the ones used

  struct Refusal {
    Json body;
    std::string error;
  };
  // An address without TLS, an address with a user name and password in it, and a secret key where
  // a publishable one belongs. Each has its own message constant.
  const Refusal refusals[] = {
      {{{"supabase_url", "http://cloud.example.com"}}, CLOUD_URL_MESSAGE},
      {{{"supabase_url", "https://user:pw@cloud.example.com"}}, CLOUD_URL_PARTS_MESSAGE},
      {{{"supabase_anon_key", "sb_secret_0123456789"}}, CLOUD_SECRET_KEY_MESSAGE},
  };
  for (const auto& c : refusals) {
    // Adds the posted body to any failure in this round, since the cases share the same lines.
    SCOPED_TRACE(dump_reply(c.body));
    HttpResult r = post("/api/settings", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], c.error);
    // A refused save still returns the settings in force, so the form can show them again.
    EXPECT_EQ(r.json()["settings"]["supabase_url"], url_);
    // Compares the whole text with the copy read before the loop, so a refused value must leave
    // the file untouched, other keys included.
    EXPECT_EQ(read_text(data_ / "settings.json"), file);
    // The connection test applies the same rules as saving and refuses with the same words.
    HttpResult tried = post("/api/cloud/test", c.body);
    EXPECT_EQ(tried.status, 400);
    EXPECT_EQ(tried.json()["error"], c.error);
  }

  // An empty body tries the saved connection. Fields given in the body, as in the next two calls,
  // replace the saved ones; the wrong-key message still names url_, the saved address.
  HttpResult ok = post("/api/cloud/test", Json::object());
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["message"], "Connected. Status e-mails go out from updates@cloud.vellumark.test.");
  EXPECT_EQ(ok.json()["url"], url_);
  HttpResult wrong_key = post("/api/cloud/test", {{"supabase_anon_key", "sb_publishable_wrong-key-000000000000000000000"}});
  EXPECT_EQ(wrong_key.status, 400);
  EXPECT_EQ(wrong_key.json()["error"], "The cloud project at " + url_ + " refused the publishable key (HTTP 401).");
  HttpResult away = post("/api/cloud/test", {{"supabase_url", closed_address()}});
  EXPECT_EQ(away.status, 400);
  // Compares the beginning only: rfind(text, 0) == 0 means "starts with". What follows the colon
  // is the network error, whose wording the test does not fix.
  EXPECT_EQ(away.json()["error"].get<std::string>().rfind("Could not reach the cloud project at " + closed_address() + ": ", 0), 0u)
      << away.body;
}

// The customer's side of the stand-in: the page of a portal address, and an answer on it.
struct Customer {
  HttpSetup setup;
  std::string function;  // the cloud's portal function address
  HttpResponse open(const std::string& address) { return http_get(setup, address, {5s, 100000}); }
  HttpResponse answer(const std::string& token, const std::string& decision, const std::string& message = "") {
    return http_post_form(setup, function, {{"token", token}, {"decision", decision}, {"message", message}},
                          {5s, 100000});
  }
};

// The project's inspection is pushed to its portal (made on the way when it has none), and the
// customer's page shows it; without the portal the local save stands and says why.
TEST_F(CloudApi, InspectionReachesThePortalAndTheCustomersPage) {
  // The photo travels as a data URL and is compared whole at the end, so any change to it on the
  // way would show.
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwAD"
      "hgGAWjR9awAAAABJRU5ErkJggg==";
  Json p = make_project("ana@example.com");
  const std::string id = p["id"];
  // The braces around the photo matter: the outer pair makes a list and the inner one its single
  // object. With one pair fewer the photos would be an object and not a list.
  HttpResult saved = post("/api/projects/inspection",
                          {{"id", id},
                           {"inspection", {{"status", "Inspected"}, {"damage_notes", "chip on hood"},
                                           {"photos", {{{"name", "hood"}, {"data", png}}}}}}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Empty text means the push to the cloud succeeded. With the portal off, the same field carries
  // the reason.
  EXPECT_EQ(saved.json()["error"], "") << saved.body;
  const std::string token = saved.json()["project"]["portal_token"];
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(saved.json()["portal_url"], url_ + "/functions/v1/project-api?token=" + token);
  // Joins four parts with "|" so that one comparison covers the status, the notes, the number of
  // photos and the first photo's data.
  EXPECT_EQ(sql("select snapshot->'inspection'->>'status' || '|' || (snapshot->'inspection'->>'damage_notes') || '|' || "
                "jsonb_array_length(snapshot->'inspection'->'photos') || '|' || (snapshot->'inspection'->'photos'->0->>'data') "
                "from portals where token = " + lit(token)),
            "Inspected|chip on hood|1|" + png);
  // The portal did not exist before this call, so its creation is logged first and the inspection
  // second.
  EXPECT_EQ(sql("select string_agg(kind, ',' order by id) from portal_activity where token = " + lit(token)),
            "created,inspection");
  Customer c{{"test", root_ / "cacert.pem"}, url_ + "/functions/v1/project-api"};
  EXPECT_NE(c.open(saved.json()["portal_url"]).body.find("<p id=inspection>Inspected</p>"), std::string::npos);

  ASSERT_EQ(post("/api/settings", {{"project_portal_enabled", false}}).status, 200);
  HttpResult off = post("/api/projects/inspection", {{"id", id}, {"inspection", {{"status", "Damage noted"}}}});
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.json()["error"], "Portal not configured yet.");
  EXPECT_EQ(off.json()["project"]["inspection"]["status"], "Damage noted");
  // The local project already says "Damage noted". The cloud still holds "Inspected", which proves
  // that nothing was pushed after the switch went off.
  EXPECT_EQ(sql("select snapshot->'inspection'->>'status' from portals where token = " + lit(token)), "Inspected");
}

// The e-mail service check: the cloud's answer, and the shop's portal switch.
TEST_F(CloudApi, ResendStatusSaysWhatTheCloudSendsFromAndWhenThePortalIsOff) {
  HttpResult on = post("/api/portal/resend-status", Json::object());
  ASSERT_EQ(on.status, 200);
  // Compares the complete object, so an unexpected extra field fails the test as well. With the
  // portal off, "from" is missing altogether.
  EXPECT_EQ(on.json(), (Json{{"ok", true}, {"resend_configured", true}, {"from", "updates@cloud.vellumark.test"},
                             {"portal_configured", true}, {"hint", ""}}));
  ASSERT_EQ(post("/api/settings", {{"project_portal_enabled", false}}).status, 200);
  HttpResult off = post("/api/portal/resend-status", Json::object());
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.json(), (Json{{"ok", true}, {"resend_configured", false}, {"portal_configured", false},
                              {"hint", "Enable Customer Progress portal and set RESEND_API_KEY in Supabase secrets."}}));
}

// The company portal is opened through the desktop's opener (a stand-in for xdg-open first on
// PATH writes down what it was given): the built-in address or an https one from the body.
TEST_F(CloudApi, CompanyPortalOpensHttpsAddressesThroughTheDesktopOpener) {
  fs::create_directories(tmp_ / "bin");
  const fs::path log = tmp_ / "opened.log";
  // The script writes each argument followed by "|" and then a line end. The log therefore shows
  // how many arguments arrived: "address|" is one, while an address split at its "&" would look
  // different.
  write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + log.string() + "\"\necho >> \"" +
                                            log.string() + "\"\n");
  fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
  const std::string old_path = env_text("PATH");
  // The program shares this process and its environment, so the change reaches it without a
  // restart. The test's folder comes first, ahead of any real xdg-open.
  setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path).c_str(), 1);

  HttpResult builtin = post("/api/portal/open", Json::object());
  EXPECT_EQ(builtin.status, 200) << builtin.body;
  EXPECT_EQ(builtin.json(), (Json{{"ok", true}, {"url", "https://portal.vellumark.app/"},
                                  {"message", "Opened shop portal in your browser."}}));
  // The blanks around the address are trimmed, while the query with its "&" has to reach the
  // opener in one piece.
  HttpResult given = post("/api/portal/open", {{"url", "  https://jobs.example.com/board?org=a&b=c  "}});
  EXPECT_EQ(given.status, 200) << given.body;
  EXPECT_EQ(given.json()["url"], "https://jobs.example.com/board?org=a&b=c");
  EXPECT_EQ(post("/api/portal/open", {{"url", "http://jobs.example.com/"}}).status, 400);
  // Two lines for three calls: the http address was refused before the opener was started.
  EXPECT_EQ(read_text(log), "https://portal.vellumark.app/|\nhttps://jobs.example.com/board?org=a&b=c|\n");

  // A desktop without a browser: the failure in its own words, with the address to open by hand.
  write_text(tmp_ / "bin" / "xdg-open", "#!/bin/sh\necho 'no method available for opening' >&2\nexit 3\n");
  // Writing new text over the script kept its execute permission. It now exits with 3, and its
  // error text is expected in the reply.
  HttpResult failed = post("/api/portal/open", Json::object());
  // Put back before the checks, so later tests in this process find the usual programs.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json(), (Json{{"ok", false}, {"error", "Could not open browser: no method available for opening"},
                                 {"url", "https://portal.vellumark.app/"}}));
}

// Sending for approval through the shop's own mail (the real SMTP peer, scripts/peers/smtp),
// the customer's answer on the approval page, and the answer read back onto the project.
class CloudApproval : public CloudApi {
 protected:
  // Needs both peers. This test for SMTP comes first, and CloudApi::SetUp() can still skip for a
  // missing cloud.
  void SetUp() override {
    if (env_text("VM_SMTP_HOST").empty()) GTEST_SKIP() << "VM_SMTP_HOST is not set (scripts/peers/smtp)";
    CloudApi::SetUp();
  }
  void prepare() override {
    // PEM certificates can simply be placed one after another in a file, so this single trust file
    // serves the cloud's HTTPS and the mail server's STARTTLS. This override replaces
    // CloudApi::prepare() and therefore writes the cloud values itself.
    write_text(root_ / "cacert.pem", read_text(env_text("VM_CLOUD_CA")) + read_text(env_text("VM_SMTP_CERT")));
    write_text(data_ / "settings.json",
               dump_store(Json{{"supabase_url", url_},
                               {"supabase_anon_key", key_},
                               {"smtp_host", "127.0.0.1"},
                               {"smtp_port", std::stoi(env_text("VM_SMTP_STARTTLS_PORT"))},
                               {"smtp_security", "starttls"},
                               {"smtp_user", env_text("VM_SMTP_USER")},
                               {"smtp_password", env_text("VM_SMTP_PASSWORD")},
                               {"smtp_from_email", env_text("VM_SMTP_USER")},
                               {"smtp_from_name", "Clear View Tint"}}));
  }
  // The messages the SMTP peer saved for `address`.
  std::vector<Json> mail_to(const std::string& address) {
    std::vector<Json> out;
    // Mail can arrive after the request has been answered, so the folder is read up to 50 times,
    // 100 ms apart, about 5 seconds in all. The search ends with the first round that finds
    // something.
    for (int i = 0; i < 50 && out.empty(); ++i) {
      // With the error code, a folder that does not exist yet gives an empty loop instead of an
      // exception, and the next round tries again.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(env_text("VM_SMTP_MESSAGES"), ec)) {
        if (e.path().extension() != ".json") continue;
        // A file caught half written does not parse and is passed over; a later round can read it
        // complete.
        auto j = parse_json(read_text(e.path()));
        if (j && (*j)["envelope"]["to"].is_array())
          for (const auto& to : (*j)["envelope"]["to"])
            if (to == address) out.push_back(*j);
      }
      if (out.empty()) std::this_thread::sleep_for(100ms);
    }
    return out;
  }
};

TEST_F(CloudApproval, ApprovalMailGoesOutAndTheCustomersAnswerComesBackToTheProject) {
  // An address of this run's own, because the peer's folder may hold messages from other runs and
  // mail_to() picks them by recipient.
  const std::string email = lower(unique("ana")) + "@example.com";
  HttpResult made = post("/api/projects/create",
                         {{"customer", {{"first", "Ana"}, {"last", "Diaz"}, {"email", email}}},
                          {"vehicle", {{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}}},
                          {"package", {{"name", "Full front"}, {"items", {{{"name", "Hood"}, {"price", 450.5}}}}}}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = made.json()["project"]["id"];
  // The mail names the film, which the test did not choose, so the expected text takes it from the
  // created project.
  const std::string roll = made.json()["project"]["roll_label"];
  // A portal first: sending for approval keeps the customer on the same page.
  const std::string portal_token = post("/api/projects/portal", {{"id", id}}).json()["project"]["portal_token"];
  ASSERT_FALSE(portal_token.empty());

  HttpResult sent = post("/api/projects/send", {{"id", id}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  Json s = sent.json();
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["sent"], true);
  const Json project = s["project"];
  const std::string approval_token = project["approval_token"];
  EXPECT_GE(approval_token.size(), 32u);
  EXPECT_EQ(project["status"], "pending_approval");
  EXPECT_EQ(project["portal_token"], portal_token);
  // The mailed link carries the approval token, while the portal token from before stays
  // unchanged. Both lead to one portal: the answer is given with the first, and the approval time
  // is later looked up by the second.
  EXPECT_EQ(s["approval_url"], url_ + "/functions/v1/project-api?token=" + approval_token);
  EXPECT_EQ(project["approval_url"], s["approval_url"]);

  std::vector<Json> mails = mail_to(email);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "Vellumark \u2014 Approval required for " + id);
  // Compares the full text. The price of 450.5 for the single item has to appear as "$450.50",
  // with two decimals.
  EXPECT_EQ(mails[0]["text"], "Hi Ana Diaz,\n\nYour Vellumark project " + id +
                                  " is ready for your approval.\nVehicle: 2021 Ford F-150\nPackage: Full front\nFilm: " +
                                  roll + "\nTotal: $450.50\n\nApprove or decline the project here:\n" +
                                  s["approval_url"].get<std::string>() + "\n");

  // No answer yet: the read-back changes nothing.
  Json waiting = post("/api/projects/approve-sync", {{"id", id}}).json();
  EXPECT_EQ(waiting["ok"], true) << waiting.dump();
  EXPECT_EQ(waiting["project"]["status"], "pending_approval");
  // The key must be missing, not merely empty, as long as no approval has been given.
  EXPECT_FALSE(waiting["project"].contains("approved_at"));

  Customer c{{"test", root_ / "cacert.pem"}, url_ + "/functions/v1/project-api"};
  HttpResponse page = c.open(s["approval_url"]);
  ASSERT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("<p id=status>pending_approval</p>"), std::string::npos) << page.body;
  // Fatal, because without an accepted answer the checks on the read-back would mean nothing.
  ASSERT_EQ(c.answer(approval_token, "approve").status, 200);

  HttpResult synced = post("/api/projects/approve-sync", {{"id", id}});
  ASSERT_EQ(synced.status, 200);
  Json a = synced.json();
  EXPECT_EQ(a["ok"], true) << synced.body;
  EXPECT_TRUE(a["error"].is_null());
  EXPECT_EQ(a["project"]["status"], "approved");
  const std::string approved_at = a["project"].value("approved_at", "");
  // to_jsonb(...)#>>'{}' gives the time as JSON writes it but without quotes. A plain select would
  // print PostgreSQL's own time format and not match.
  EXPECT_EQ(approved_at, sql("select to_jsonb(approved_at)#>>'{}' from portals where token = " + lit(portal_token)));
  EXPECT_EQ(a["project"]["progress"]["stage"], "Project Created");  // the stage stays the shop's
  Json stored;
  // An unreadable file becomes an empty list, stored then stays null, and the checks below fail
  // instead of throwing here.
  const Json on_disk = parse_json(read_text(data_ / "projects.json")).value_or(Json::array());
  for (const auto& p : on_disk)
    if (p["id"] == id) stored = p;
  EXPECT_EQ(stored["status"], "approved");
  EXPECT_EQ(stored["approved_at"], approved_at);

  // A second project that the customer declines, read through the GET form.
  HttpResult other = post("/api/projects/create", {{"customer", {{"first", "Bo"}, {"email", email}}}});
  const std::string id2 = other.json()["project"]["id"];
  HttpResult sent2 = post("/api/projects/send", {{"id", id2}});
  ASSERT_EQ(sent2.status, 200) << sent2.body;
  // Declining takes the same path as approving but must set no approval time, which is checked
  // below.
  ASSERT_EQ(c.answer(sent2.json()["project"]["approval_token"], "decline", "Too dear").status, 200);
  HttpResult declined = get("/api/projects/status?id=" + id2);
  EXPECT_EQ(declined.status, 200);
  EXPECT_EQ(declined.json()["project"]["status"], "declined") << declined.body;
  EXPECT_FALSE(declined.json()["project"].contains("approved_at"));
  EXPECT_EQ(get("/api/projects/status?id=PRJ-none").status, 404);
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A stand-in of the test's own on a fixed port, killed and started again at will.
struct OwnStandIn {
  // Chosen once per object, so the address stored in the settings still holds after each restart.
  int port = free_port();
  pid_t pid = -1;
  fs::path folder;
  int insert_delay_ms = 0;
  void start() {
    const std::string port_file = (folder / "port").string();
    fs::remove(port_file);
    std::string py = "/usr/bin/python3", script = env_text("VM_CLOUD_STANDIN");
    std::string cert = env_text("VM_CLOUD_CERT"), key = env_text("VM_CLOUD_CERT_KEY");
    // posix_spawn() wants writable char pointers and a null at the end. The strings above own the
    // text and have to live until the call returns.
    std::vector<char*> argv = {py.data(), script.data(), cert.data(), key.data(),
                               const_cast<char*>(port_file.c_str()), nullptr};
    // The child gets its environment at the moment it is spawned. The variables are set just
    // before and removed after, so processes started later do not inherit them.
    setenv("VM_CLOUD_PORT", std::to_string(port).c_str(), 1);
    setenv("VM_CLOUD_INSERT_DELAY_MS", std::to_string(insert_delay_ms).c_str(), 1);
    ASSERT_EQ(posix_spawn(&pid, py.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    unsetenv("VM_CLOUD_PORT");
    unsetenv("VM_CLOUD_INSERT_DELAY_MS");
    // Waits up to 100 times 100 ms, about 10 seconds.
    for (int i = 0; i < 100 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(port_file)) << "the stand-in did not start";
  }
  // Killed outright: a call in flight loses its reply, whether or not its row was stored.
  void stop() {
    // The guard matters beyond saving work: kill() with pid -1 signals every process the user may
    // signal, and with 0 the test's own group.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // Collects the dead child, so no zombie is left and the process is known to be gone before
    // start() can use the port again.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Covers a test that ends early, which would otherwise leave the child running.
  ~OwnStandIn() { stop(); }
};

// Text that does not begin with a number makes std::stoi() throw, which fails the test instead of
// quietly using the fallback.
int env_int(const char* name, int fallback) {
  const std::string v = env_text(name);
  return v.empty() ? fallback : std::stoi(v);
}

// The reliability figure: with the cloud down, requests queue; then the cloud comes and goes,
// killed at random moments (some while a row is stored and its reply not yet sent); once it
// stays up, the watcher has delivered every queued request exactly once, and PostgreSQL holds
// one row for each. VM_CLOUD_OUTAGE_REQUESTS, VM_CLOUD_OUTAGE_CYCLES and VM_CLOUD_OUTAGE_SEED
// make the longer run of docs/RELIABILITY.md.
TEST_F(CloudApi, WatcherDeliversEveryQueuedRequestExactlyOnceThroughOutages) {
  const int n = env_int("VM_CLOUD_OUTAGE_REQUESTS", 8);
  const int cycles = env_int("VM_CLOUD_OUTAGE_CYCLES", 3);
  // A fixed seed gives the same series of pauses on each run; another value explores other
  // moments.
  std::mt19937 rng(static_cast<unsigned>(env_int("VM_CLOUD_OUTAGE_SEED", 1)));
  auto pause = [&](int lo_ms, int hi_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(lo_ms, hi_ms)(rng)));
  };
  OwnStandIn standin;
  standin.folder = tmp_;
  // The delay widens the moment between a stored row and its reply. With pauses of 150 to 700 ms
  // before the kill, some kills can land inside it.
  standin.insert_delay_ms = 250;
  set_cloud("https://127.0.0.1:" + std::to_string(standin.port), key_);
  const std::string stem = unique("Outage");
  const std::string mine = "from shop_pattern_requests where model like " + lit(stem + "-%");
  for (int i = 0; i < n; ++i) EXPECT_EQ(file_request(stem + "-" + std::to_string(i))["cloud_ok"], false);
  start_pattern_cloud_retry_watcher(50ms, 200ms);
  std::this_thread::sleep_for(500ms);  // passes while the cloud is down fail and keep the queue
  EXPECT_EQ(sql("select count(*) " + mine), "0");
  for (int c = 0; c < cycles; ++c) {
    standin.start();
    pause(150, 700);
    standin.stop();
    pause(50, 300);
  }
  // How far delivery came during the outages. It is printed for information and not checked,
  // because it depends on timing.
  const std::string between = sql("select count(*) " + mine);
  standin.start();
  const std::string all = std::to_string(n);
  std::string count;
  // Gives up after 600 + 10 * n tries: with the default 8 requests that is 680 tries, at least 68
  // seconds. The loop ends early once all rows are there.
  for (int i = 0; i < 600 + 10 * n && count != all; ++i) {
    std::this_thread::sleep_for(100ms);
    count = sql("select count(*) " + mine);
  }
  // A stored row does not prove that its reply arrived. Three further passes let the program send
  // such a request again and record the success, and give a wrong second row time to appear before
  // the count.
  const int passes = pattern_cloud_retry_passes();
  while (pattern_cloud_retry_passes() < passes + 3) std::this_thread::sleep_for(50ms);
  stop_pattern_cloud_retry_watcher();
  EXPECT_EQ(sql("select count(distinct id) || '/' || count(*) " + mine), all + "/" + all);
  // Counts uploads whose id was already stored. They are what a lost reply leads to, and they must
  // not add rows.
  const std::string repeats = sql("select count(*) from shop_pattern_request_repeats where id in (select id " + mine + ")");
  const Json requests = get("/api/pattern-request").json()["requests"];
  EXPECT_EQ(requests.size(), static_cast<size_t>(n));
  // The local side has to agree: each request is recorded as delivered, including those whose
  // first reply was lost.
  for (const auto& r : requests) EXPECT_EQ(r["cloud"]["ok"], true) << r.dump();
  std::printf("[cloud-outage] %d requests queued, %d outages (%s rows stored before the last one): %s rows, "
              "one per request; %s repeated uploads of stored rows absorbed; %d watcher passes\n",
              n, cycles, between.c_str(), count.c_str(), repeats.c_str(), pattern_cloud_retry_passes());
}

// The cloud values: the file beside the program wins over the settings; an address naming the
// retired cloud project falls back to the built-in project.
class CloudSettingsFile : public CloudApi {
 protected:
  void prepare() override {
    // The base call is needed for the certificate file. The settings.json it writes is replaced
    // below with an address and key that do not work, so a successful upload shows that the other
    // file was used.
    CloudApi::prepare();
    write_text(root_ / "cloud_settings.json",
               dump_store(Json{{"supabase_url", " " + url_ + "/ "}, {"supabase_anon_key", key_}}));
    write_text(data_ / "settings.json",
               dump_store(Json{{"supabase_url", "https://elsewhere.example"}, {"supabase_anon_key", "old"}}));
  }
};

TEST_F(CloudSettingsFile, FileBesideTheProgramWinsAndTheRetiredProjectIsReplaced) {
  Json c = get("/api/cloud").json();
  // Reading the value trims the blanks but keeps the slash; the slash goes when an address is
  // built for a call.
  EXPECT_EQ(c["url"], url_ + "/");
  EXPECT_EQ(c["anon_key"], key_);
  EXPECT_EQ(c["portal_configured"], true);
  EXPECT_EQ(file_request(unique("FromFile"))["cloud_ok"], true);  // the trailing "/" is dropped

  fs::remove(root_ / "cloud_settings.json");
  // Without the file the settings count again. The capitals in the host name check that the
  // retired project is recognised in any letter case.
  set_cloud("https://QHXVBTMRETIRED0DESK.supabase.co", "sb_publishable_retired");
  Json fixed = get("/api/cloud").json();
  EXPECT_EQ(fixed["url"], settings_defaults()["supabase_url"]);
  EXPECT_EQ(fixed["anon_key"], settings_defaults()["supabase_anon_key"]);
  // The replacement is in settings.json too and not just in the reply, so the retired address is
  // gone from disk.
  EXPECT_EQ(parse_json(read_text(data_ / "settings.json"))->value("supabase_url", ""),
            settings_defaults()["supabase_url"].get<std::string>());
}

// Replies the stand-in never gives: a stall past the time limit and a 500 with a body.
class CloudFaults : public CloudApi {
 protected:
  // The server must have its port before CloudApi::SetUp() runs, because prepare() asks
  // cloud_url() for the address to write into settings.json.
  void SetUp() override {
    server_.Post("/rest/v1/shop_pattern_requests", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("{\"message\":\"database on fire\"}", "application/json");
    });
    server_.Post("/functions/v1/project-api", [](const httplib::Request& req, httplib::Response& res) {
      // The action in the body picks the fault: progress_update stalls for 3 seconds,
      // portal_create succeeds so that a test can get past it, and everything but portal_create
      // ends in 500. The body says ok = true even then, so a caller has to go by the HTTP status.
      if (req.body.find("progress_update") != std::string::npos) std::this_thread::sleep_for(3s);
      res.status = req.body.find("portal_create") != std::string::npos ? 200 : 500;
      res.set_content("{\"ok\":true,\"portal_token\":\"tok\",\"portal_url\":\"https://x/p\"}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Binding has already happened on this thread, so port_ is known and only the serving loop
    // runs in the background. The wait below holds the program back until that loop accepts calls.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(10ms);
    CloudApi::SetUp();
  }
  void TearDown() override {
    // The program goes first, while its cloud still exists. Then the server is stopped, which lets
    // the thread return and be joined; destroying a joinable std::thread would end the whole
    // process.
    CloudApi::TearDown();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string cloud_url() override { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server server_;
  std::thread thread_;
  // Hides the port_ of ApiTest. get() and post() belong to the base class and keep using the
  // program's port, while cloud_url() here uses the fault server's.
  int port_ = 0;
};

TEST_F(CloudFaults, ServerErrorsAndTimeOutsAreResultsAndLocalChangesStand) {
  Json j = file_request(unique("Fault"));
  EXPECT_EQ(j["cloud_ok"], false);
  // The cloud's reply body is passed on unchanged as the error, JSON and all, so its reason is not
  // lost.
  EXPECT_EQ(j["cloud"]["error"], "{\"message\":\"database on fire\"}");
  EXPECT_EQ(get("/api/pattern-request").json()["requests"].size(), 1u);

  Json p = make_project("ana@example.com");
  HttpResult r = post("/api/projects/send-update", {{"id", p["id"]}});
  EXPECT_EQ(r.status, 400);
  // The portal is created, since portal_create gets 200, and the push after it fails. That reply
  // has no error text of its own, so the status becomes the message.
  EXPECT_EQ(r.json()["error"], "HTTP 500");

  // The e-mail service check names the failure instead of passing it off as "not set up".
  Json resend = post("/api/portal/resend-status", Json::object()).json();
  EXPECT_EQ(resend["resend_configured"], false);
  EXPECT_EQ(resend["error"], "HTTP 500");
  HttpResult tried = post("/api/cloud/test", Json::object());
  EXPECT_EQ(tried.status, 400);
  EXPECT_EQ(tried.json()["error"], "The cloud project at " + cloud_url() + " answered HTTP 500.");

  CloudConnection conn{cloud_url(), key_, true};
  CloudCall call;
  call.path = "/functions/v1/project-api";
  call.body = Json{{"action", "progress_update"}};
  // One second against the server's stall of three, so the limit is what ends the call. The error
  // text repeats the limit.
  call.timeout = 1s;
  CloudResult slow = cloud_call(conn, call);
  EXPECT_FALSE(slow.ok);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.error, "Cloud request timed out after 1 s.");
}

TEST(CloudValues, FilterValuesAreEncodedAsValues) {
  // Dots, stars, commas and brackets have a meaning in the REST filter syntax, so they are encoded
  // although a URL could carry some of them bare. An unencoded "&select=secret" would become a
  // second query parameter. A blank turns into %20 and é into its two UTF-8 bytes.
  struct Case {
    std::string in, out;
  } cases[] = {{"acme", "acme"},
               {"a,b)c.d*e", "a%2Cb%29c%2Ed%2Ae"},
               {"x&select=secret", "x%26select%3Dsecret"},
               {"50% off #1", "50%25%20off%20%231"},
               {"\xC3\xA9", "%C3%A9"},
               {"in.(1,2)", "in%2E%281%2C2%29"}};
  for (const auto& c : cases) EXPECT_EQ(rest_value(c.in), c.out) << c.in;
  // The dot after "eq" separates operator and value and stays bare; the dot inside the value is
  // encoded.
  EXPECT_EQ(rest_eq("a.b"), "eq.a%2Eb");
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

// A closure in the file survives a stale open copy in memory; nothing is ever dropped.
TEST(PatternRequestMerge, ClosedInTheFileStaysClosedAndNothingIsLost) {
  // Besides two proper requests the file holds an entry with an empty id and a plain text. Neither
  // can be matched by id.
  Json disk = Json::array({{{"id", "PAT-1"}, {"status", "done"}, {"closed_at", "2025-03-01T10:00:00-05:00"}},
                           {{"id", "PAT-2"}, {"status", "open"}},
                           {{"id", ""}, {"status", "open"}},
                           "junk"});
  Json mem = Json::array({{{"id", "PAT-3"}, {"status", "open"}},
                          {{"id", "PAT-1"}, {"status", "open"}, {"notes", "kept"}},
                          {{"id", "PAT-2"}, {"status", "resolved"}}});
  Json merged = _merge_request_status(disk, mem);
  // Three results: PAT-1 and PAT-2 exist on both sides and are merged, and PAT-3 is known in
  // memory alone. The order is that of the list in memory.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]["id"], "PAT-3");
  EXPECT_EQ(merged[1]["status"], "done");
  EXPECT_EQ(merged[1]["closed_at"], "2025-03-01T10:00:00-05:00");
  // The merge goes field by field: status and closing time come from the file, while the notes
  // that only the memory copy has are kept.
  EXPECT_EQ(merged[1]["notes"], "kept");
  EXPECT_EQ(merged[2]["status"], "resolved");  // memory closed it; the file's open copy loses
  // With nothing in memory the file's two proper requests remain out of its four entries. In the
  // next check the file is no list at all, and the three from memory survive unchanged.
  EXPECT_EQ(_merge_request_status(disk, Json::array()).size(), 2u);
  EXPECT_EQ(_merge_request_status(Json::object(), mem).size(), 3u);

  // A request without any cloud result was not tried yet and counts as pending, just like one that
  // failed. A success ends the retries, and so does a closed status in any letter case, even when
  // the last upload failed.
  EXPECT_TRUE(_needs_cloud_retry(Json{{"status", "open"}}));
  EXPECT_TRUE(_needs_cloud_retry(Json{{"status", "open"}, {"cloud", {{"ok", false}}}}));
  EXPECT_FALSE(_needs_cloud_retry(Json{{"status", "open"}, {"cloud", {{"ok", true}}}}));
  EXPECT_FALSE(_needs_cloud_retry(Json{{"status", "Completed"}, {"cloud", {{"ok", false}}}}));
}

}  // namespace
}  // namespace vm::testing
