// The plotter routes and /api/state fields through real HTTP, against the private CUPS
// scheduler of scripts/peers/cups (CUPS_SERVER).
#include "api_harness.h"

#include "../../unit/plotter/recorded_spooler.h"
#include "app_shell/state.h"
#include "core/process.h"
#include "plotter/print_system.h"

#include <unistd.h>

#include <cstdlib>

namespace vm::testing {
namespace {

// An unset variable becomes an empty string, so it can be tested with empty() and joined into the
// expected texts below.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs the plotter routes against a real scheduler. CUPS_SERVER and the two overrides are state of
// the whole process, so TearDown() puts them back for the tests that follow.
class PlotterApiTest : public ApiTest {
 protected:
  void SetUp() override {
    // Saved before ApiTest::SetUp(), because the derived fixture changes the variable in prepare()
    // and TearDown() needs the original value.
    server_ = env("CUPS_SERVER");
    if (server_.empty()) GTEST_SKIP() << "CUPS_SERVER is not set (scripts/peers/cups)";
    ApiTest::SetUp();
  }
  void TearDown() override {
    ApiTest::TearDown();
    // GoogleTest calls TearDown even after a skipped SetUp. server_ is then empty, and the
    // variable is left as it was.
    if (!server_.empty()) setenv("CUPS_SERVER", server_.c_str(), 1);
    set_platform_override("");
    set_print_system_override(nullptr);
  }
  std::string server_;
};

TEST_F(PlotterApiTest, SettingsAreNormalisedSavedAndReportedWithThePayload) {
  // Both values arrive untidy on purpose: spaces around the name, and a number sent as a string.
  HttpResult r = post("/api/plotter", Json{{"queue", "  usb_plotter "}, {"units_per_inch", "2032"}});
  ASSERT_EQ(r.status, 200) << r.body;
  r = post("/api/plotter", Json{{"language", "GPGL "}});
  Json j = r.json();
  // The second request sent only the language, so the queue and units here come from the first: a
  // partial update keeps the other fields.
  EXPECT_EQ(dump_reply(j["plotter"]),
            R"({"queue": "usb_plotter", "language": "gpgl", "units_per_inch": 2032, "origin": ""})");
  EXPECT_EQ(read_text(data_ / "plotter.json"),
            "{\n  \"queue\": \"usb_plotter\",\n  \"language\": \"gpgl\",\n  \"units_per_inch\": "
            "2032,\n  \"origin\": \"\"\n}");
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The comparison covers the order of the keys as well as their names, so a new field must be
  // added here in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "printer", "plotter_connected",
                                            "plotter_checking", "plotter_state", "plotter_detail",
                                            "queues", "plotter", "language", "units_per_inch",
                                            "gpgl_ready", "gpgl_note"}));
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["printer"], "USB_Plotter");  // the saved spelling resolves to the system's
  EXPECT_EQ(j["plotter_state"], "disconnected");
  EXPECT_EQ(j["plotter_connected"], false);
  EXPECT_EQ(j["plotter_detail"], "USB_Plotter not USB (//" + env("VM_CUPS_DEVICES") + "/USB_Plotter.out)");
  EXPECT_EQ(j["language"], "gpgl");
  EXPECT_EQ(j["units_per_inch"], 2032);
  EXPECT_EQ(j["gpgl_ready"], false);
  EXPECT_EQ(j["gpgl_note"], "GPGL encoder coming \u2014 keep the cutter in HP-GL mode.");

  // 1016.9 loses its fraction, while a value below one, a negative, an empty string and letters
  // also end as 1016 instead of an error. The queue must survive each of these updates.
  for (auto [given, want] : std::vector<std::pair<Json, int>>{
           {1016.9, 1016}, {0.5, 1016}, {"-5", 1016}, {"", 1016}, {"letters", 1016}}) {
    Json p = post("/api/plotter", Json{{"units_per_inch", given}}).json();
    EXPECT_EQ(p["plotter"]["units_per_inch"], want) << given.dump();
    EXPECT_EQ(p["plotter"]["queue"], "usb_plotter");
  }
  // the saved record survives a restart
  start();
  EXPECT_EQ(get("/api/plotter").json()["plotter"]["language"], "gpgl");
}

TEST_F(PlotterApiTest, StateCarriesThePlotterFieldsInTheirPlaces) {
  post("/api/plotter", Json{{"queue", "HP_LaserJet"}});
  HttpResult r = get("/api/state");
  ASSERT_EQ(r.status, 200);
  Json s = r.json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 8u);
  // Only the first eight keys are compared, so fields may be added after them but not before or
  // between.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"os", "printer", "plotter_connected", "plotter_checking",
                                      "plotter_state", "plotter_detail", "plotter", "queues"}));
  EXPECT_EQ(s["printer"], "HP_LaserJet");
  EXPECT_EQ(s["plotter_detail"], "HP_LaserJet not USB (ipp://127.0.0.1:9/printers/laser)");
  EXPECT_EQ(s["plotter"]["queue"], "HP_LaserJet");
  bool listed = false;
  for (const auto& q : s["queues"])
    if (q["name"] == "Front_Desk") {
      listed = true;
      EXPECT_EQ(q["uri"], "usb://VEVOR/Cutting%20Plotter?serial=VV0042");
      EXPECT_EQ(q["hint"], true);
    }
  EXPECT_TRUE(listed);
}

TEST_F(PlotterApiTest, ALinuxQueueHoldingJobsIsDiagnosedAndClearedWithThePayloadWrittenOver) {
  // The process id keeps the name apart from queues that other runs may create on the same
  // scheduler.
  std::string q = "zz_api_" + std::to_string(::getpid());
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  // Creates a real queue that prints to a file. After -p, the -E option enables the queue and
  // makes it accept jobs.
  ASSERT_TRUE(run_process({"lpadmin", "-p", q, "-E", "-v",
                           "file://" + env("VM_CUPS_DEVICES") + "/" + q + ".out", "-P",
                           env("VM_CUPS_PPD")},
                          o)
                  .ok());
  o.stdin_data = "IN;";
  // Held jobs stay in the queue instead of printing, so the count of two is steady and does not
  // race with the scheduler.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(run_process({"lp", "-d", q, "-H", "hold", "-o", "raw"}, o).ok());
  post("/api/plotter", Json{{"queue", q}});

  Json d = post("/api/plotter/diagnose", Json::object()).json();
  EXPECT_EQ(d["os"], "Linux");
  Json check = d["checks"][1];
  EXPECT_EQ(check["ok"], false);
  EXPECT_EQ(check["jobs_waiting"], 2);
  EXPECT_EQ(check["detail"],
            q + " is online but has 2 job(s) waiting in it. Clear the queue to cancel them.");
  EXPECT_EQ(check["fix"][0], "Open the CUPS web page at http://localhost:631 \u2192 Printers.");

  // The paths are two names for one action. The first call cancels 2 jobs and the second finds 0,
  // which also shows that clearing an empty queue succeeds with the same reply.
  for (const char* path : {"/api/plotter/clear-queue", "/api/plotter/clear"}) {
    HttpResult r = post(path, Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    bool first = std::string(path) == "/api/plotter/clear-queue";
    EXPECT_FALSE(j.contains("skipped"));
    EXPECT_EQ(j["cleared"], true);
    EXPECT_EQ(j["queue"], q);
    EXPECT_EQ(j["reason"], "manual");
    EXPECT_EQ(j["jobs_before"], first ? 2 : 0);
    EXPECT_EQ(j["jobs_after"], 0);
    EXPECT_EQ(j["message"], "Cleared " + q + ": " + (first ? "2" : "0") +
                                " job(s) canceled \u00b7 queue enabled.");
    EXPECT_EQ(j["plotter"]["queue"], q);  // the settings, not the status record
    EXPECT_EQ(j["printer"], q);
    EXPECT_TRUE(j.contains("queues"));
  }
  Json after = post("/api/plotter/diagnose", Json::object()).json()["checks"][1];
  EXPECT_EQ(after["ok"], true);
  EXPECT_EQ(after["detail"], q + " is online.");
  run_process({"lpadmin", "-x", q});
}

// A change to the queue shows in /api/state once a diagnosis has looked, without waiting for
// the shared reading to age.
TEST_F(PlotterApiTest, StateShowsADisabledQueueRightAfterADiagnosis) {
  std::string q = "zz_api_off_" + std::to_string(::getpid());
  ASSERT_TRUE(run_process({"lpadmin", "-p", q, "-E", "-v",
                           "file://" + env("VM_CUPS_DEVICES") + "/" + q + ".out", "-P",
                           env("VM_CUPS_PPD")})
                  .ok());
  post("/api/plotter", Json{{"queue", q}});
  // This read matters for the test: it lets the program take a reading while the queue is still
  // enabled, which the diagnosis must then replace.
  EXPECT_EQ(get("/api/state").json()["plotter_detail"],
            q + " not USB (//" + env("VM_CUPS_DEVICES") + "/" + q + ".out)");
  run_process({"cupsdisable", q});
  get("/api/plotter/diagnose");
  EXPECT_EQ(get("/api/state").json()["plotter_detail"], q + " disabled");
  run_process({"lpadmin", "-x", q});
}

TEST_F(PlotterApiTest, ClearOnWindowsIsSkipped) {
  // The real scheduler is set aside here: the platform name and the print system are both
  // replaced, with a recorded spooler that holds one queue.
  set_platform_override("Windows");
  set_print_system_override(std::make_shared<RecordedSpooler>(
      std::vector<RecordedQueue>{{"USB Plotter", "USB001", 0, 0x40}}));
  HttpResult r = post("/api/plotter/clear-queue", Json{{"queue", "usb plotter"}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  // A skipped clear is not an error. It answers 200 and still reports the queue in the system's
  // spelling and its present status.
  EXPECT_EQ(j["skipped"], true);
  EXPECT_EQ(j["cleared"], false);
  EXPECT_EQ(j["queue"], "USB Plotter");
  EXPECT_EQ(j["message"], "Queue clear is a Mac CUPS helper.");
  EXPECT_EQ(j["plotter_state"], "connected");
  EXPECT_EQ(j["plotter_detail"], "USB Plotter on USB001 (online)");
}

TEST_F(PlotterApiTest, DiagnoseRoutesAgreeAndNameTheFirstFailure) {
  // The queue is given once in the query of a GET and once in the body of a POST on a shorter
  // path, and the two replies must be equal.
  Json a = get("/api/plotter/diagnose?queue=HP_LaserJet").json();
  Json b = post("/api/diagnose", Json{{"queue", "HP_LaserJet"}}).json();
  EXPECT_EQ(a, b);
  // ok says that the diagnosis ran, and all_passed says what it found, so a failing check still
  // comes with ok true.
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["all_passed"], false);
  EXPECT_EQ(a["printer"], "HP_LaserJet");
  EXPECT_EQ(a["os"], "Linux");
  ASSERT_EQ(a["checks"].size(), 3u);
  // first_failure repeats the whole check rather than its index. Here that is the USB check, since
  // this queue prints over ipp.
  EXPECT_EQ(a["first_failure"], a["checks"][0]);
  EXPECT_EQ(a["checks"][0]["detail"],
            "Selected queue HP_LaserJet is not USB (ipp://127.0.0.1:9/printers/laser). A vinyl "
            "cutter should show usb:// in lpstat -v.");
  EXPECT_EQ(a["checks"][1]["detail"], "HP_LaserJet is online.");
  EXPECT_EQ(a["checks"][1]["ok"], true);
  EXPECT_EQ(a["checks"][2]["fix"][3], "Send uses RAW HP-GL (lp -o raw).");
}

// No scheduler at all: nothing is listed anywhere.
class NoPlotterApiTest : public PlotterApiTest {
 protected:
  // Set in prepare() and not in the test body, so that it is in place before the program starts.
  // By then server_ already holds the real address for TearDown().
  void prepare() override { setenv("CUPS_SERVER", "127.0.0.1:9", 1); }
};

TEST_F(NoPlotterApiTest, StateStillAnswersAndClearingAnswers400) {
  Json s = get("/api/state").json();
  EXPECT_EQ(s["printer"], nullptr);
  EXPECT_EQ(s["plotter_state"], "disconnected");
  EXPECT_EQ(s["plotter_detail"], "No plotter queue");
  EXPECT_EQ(s["queues"], Json::array());
  // The request does name a queue, but one the system does not list counts as no queue. The 400
  // reply still carries the plotter status fields beside the error.
  HttpResult r = post("/api/plotter/clear-queue", Json{{"queue", "USB_Plotter"}});
  EXPECT_EQ(r.status, 400);
  Json j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "No plotter queue selected.");
  EXPECT_EQ(j["cleared"], false);
  EXPECT_EQ(j["plotter_state"], "disconnected");
  EXPECT_EQ(j["printer"], nullptr);
  Json d = get("/api/diagnose").json();
  EXPECT_EQ(d["checks"][0]["detail"], "No USB cutter detected.");
}

}  // namespace
}  // namespace vm::testing
