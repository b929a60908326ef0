// POST /api/cut and /api/test-square from the kit to the cutter's device and the invoice.
#include "cut_fixture.h"

#include "app_shell/state.h"
#include "cutter_core/hpgl.h"
#include "plotter/discovery.h"
#include "plotter/print_system.h"

#include <set>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the order in which the reply lists its keys, so a comparison fails on a moved key as well
// as on a missing or added one.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// Tests on this fixture send through a real CUPS queue that writes to a file, and are skipped when
// CUPS_SERVER is not set.
class CutToCutter : public CupsCutShop {};

TEST_F(CutToCutter, ProgramReachesTheDeviceAndTheJobBecomesAnOpenInvoice) {
  Json nest = load_kit(Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  // Read before the cut, since the deduction is checked as a difference from this value.
  double before = roll()["remaining_ft"].get<double>();
  HttpResult r = post("/api/cut", Json{{"customer", {{"email", "ana@example.com"}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"ok", "bytes", "printer", "error", "estimate", "invoice",
                                      "inventory", "rolls", "active_roll", "job_cost",
                                      "scale_warning", "unverified_patterns", "queue_cleared",
                                      "plotter_state", "plotter_connected", "plotter_checking",
                                      "plotter_detail", "printer_status", "recorded", "cut_id",
                                      "queued_not_connected"}));
  EXPECT_EQ(j["ok"], true) << j["error"];
  EXPECT_EQ(j["recorded"], true);
  EXPECT_TRUE(j["cut_id"].get<std::string>().starts_with("CUT-")) << j["cut_id"];
  // True exactly when the plotter is known to be disconnected. A connected plotter, or a null
  // state, must give false.
  EXPECT_EQ(j["queued_not_connected"], j["plotter_connected"] == false);
  EXPECT_EQ(j["printer"], queue_);
  EXPECT_EQ(j["error"], nullptr);
  EXPECT_EQ(j["queue_cleared"], nullptr);
  // Front rollups at their source scale cut without a warning.
  EXPECT_EQ(j["scale_warning"], nullptr);
  EXPECT_EQ(j["unverified_patterns"], Json::array());

  // Encoded again from the nest reply, so the file and the device must both hold the geometry the
  // client was shown, byte for byte.
  std::string program = program_of(nest["placed"]);
  EXPECT_EQ(read_text(data_ / "last-cut.plt"), program);
  EXPECT_EQ(j["bytes"], program.size());
  // Spooling goes on after the reply, so this polls the device file for up to 600 × 50 ms, about
  // 30 s, before comparing.
  EXPECT_EQ(device_bytes(program.size()), program);

  const Json& e = j["estimate"];
  ASSERT_EQ(e["line_items"].size(), 2u);
  EXPECT_EQ(e["line_items"][1]["desc"], "Install labor");
  EXPECT_EQ(e["status"], "open");
  EXPECT_EQ(e["doc_kind"], "invoice");
  EXPECT_EQ(e["promoted_via"], "cut");
  EXPECT_EQ(e["pieces"], Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  EXPECT_EQ(e["contact"]["email"], "ana@example.com");
  // Just an email was sent, and the missing fields are stored as empty strings rather than left
  // out.
  EXPECT_EQ(e["contact"]["first"], "");
  EXPECT_EQ(e["vehicle"], "2021 Ford F-150");
  EXPECT_EQ(j["invoice"]["id"], e["id"]);

  double used_ft = e["used_ft"].get<double>();
  EXPECT_GT(used_ft, 0.0);
  Json after = roll();
  // The roll is kept to three decimals, so the expected value is rounded the same way. Comparing
  // the raw difference could fail on floating point noise.
  EXPECT_EQ(after["remaining_ft"], round_half_even(before - used_ft, 3));
  EXPECT_EQ(j["active_roll"], after);
  ASSERT_TRUE(after["usage"].is_array());
  EXPECT_EQ(after["usage"][0]["estimate_id"], e["id"]);
  EXPECT_EQ(after["usage"][0]["used_ft"], e["used_ft"]);
  EXPECT_EQ(index_file()["invoices"][0]["id"], e["id"]);
  EXPECT_EQ(index_file()["invoices"][0]["status"], "open");
  // The estimate in the reply must equal the record file in full, so the client never sees a field
  // that was not saved.
  Json disk = parse_json(read_text(data_ / "estimates" / (e["id"].get<std::string>() + ".json"))).value();
  EXPECT_EQ(disk, e);
}

class CutToCutterShortRoll : public CupsCutShop {
 protected:
  // Lowers remaining_ft in the rolls file that prepare writes. The roll's length_ft stays 100, so
  // the refusal has to come from the film left, not from the roll's original length.
  double roll_feet() const override { return 2.0; }
};

TEST_F(CutToCutterShortRoll, NotEnoughFilmIsRefusedBeforeAnythingIsSent) {
  Json nest = load_kit(Json::array({"BACK GLASS"}));
  // BACK GLASS is 41 in long and nests to 42 in, which is the 3.50 ft in the message below. The
  // ASSERT stops the test if the nest changes, because the refusal would then prove something
  // else.
  ASSERT_EQ(nest["used"], 42.0);
  HttpResult r = post("/api/cut", Json{{"customer", {{"first", "Kim"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Not enough film. Need 3.50 ft, have 2.00 ft.");
  // Nothing reached the device or the program file, and nothing else changed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The pause above gives a wrongly sent job time to arrive; without it an empty device file would
  // prove little.
  EXPECT_EQ(read_text(device_), "");
  EXPECT_FALSE(fs::exists(data_ / "last-cut.plt"));
  EXPECT_EQ(roll()["remaining_ft"], 2.0);
  EXPECT_EQ(record_files(), 0u);
  // A refusal for lack of film also leaves the customer unstored. The refusal for an empty nest,
  // tested in NothingNestedWritesNothing, does keep the customer.
  EXPECT_EQ(get("/api/state").json()["customer"]["first"], "");
}

TEST_F(CutToCutter, TestSquareOfOneInchIsSentToTheQueue) {
  HttpResult r = post("/api/test-square", Json{{"size", 1}});
  ASSERT_EQ(r.status, 200);
  std::string program = read_text(data_ / "test-square.plt");
  // The square starts 0.5 in from both edges, so a 1 in square ends at 1.5 in, and the first point
  // is repeated to close the outline.
  EXPECT_EQ(program, cutter::hpgl_from_segments({{{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}, {0.5, 0.5}}}));
  // At 1016 units per inch, 0.5 in is 508 and 1.5 in is 1524. This pins the scale in plain
  // numbers, independent of the encoder call above.
  EXPECT_NE(program.find("508,508,1524,508,1524,1524,508,1524,508,508"), std::string::npos) << program;
  EXPECT_EQ(r.json(), (Json{{"ok", true}, {"bytes", program.size()}, {"sent", queue_}}));
  EXPECT_EQ(device_bytes(program.size()), program);
  // A test square makes no estimate record, even when it is really sent.
  EXPECT_EQ(record_files(), 0u);
}

class CutWithoutQueue : public NoQueueCutShop {};

TEST_F(CutWithoutQueue, AFailedSendRecordsNothingUntilTheShopSaysItWasCut) {
  Json nest = load_kit(Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  HttpResult r = post("/api/cut", Json::object());
  // A failed send is still status 200; ok and error in the body carry the outcome. The 400 status
  // is for a cut refused before sending.
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["recorded"], false);
  EXPECT_EQ(j["printer"], nullptr);
  EXPECT_EQ(j["error"], NO_PLOTTER_QUEUE_ERROR);
  EXPECT_EQ(j["estimate"], nullptr);
  EXPECT_EQ(j["queued_not_connected"], false);
  // The unsent program stays for "Send again" or "Record as cut"; no film, no invoice.
  EXPECT_EQ(read_text(data_ / "last-cut.plt"), program_of(nest["placed"]));
  EXPECT_EQ(roll()["remaining_ft"], 100.0);
  EXPECT_EQ(record_files(), 0u);
  // This id ties the later resend and record calls to the kept cut.
  const std::string cut_id = j["cut_id"];

  // Sending again without a cutter fails the same way and still records nothing.
  Json again = post("/api/cut/resend", Json{{"cut_id", cut_id}}).json();
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["recorded"], false);
  EXPECT_EQ(record_files(), 0u);

  // The shop cut it another way: recorded once, film off the roll, an open invoice.
  HttpResult rec = post("/api/cut/record", Json{{"cut_id", cut_id}});
  ASSERT_EQ(rec.status, 200) << rec.body;
  Json k = rec.json();
  EXPECT_EQ(k["ok"], true);
  EXPECT_EQ(k["recorded"], true);
  EXPECT_EQ(k["estimate"]["status"], "open");
  EXPECT_EQ(k["estimate"]["promoted_via"], "cut");
  EXPECT_EQ(k["estimate"]["pieces"], Json::array({"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP"}));
  // Film comes off here for the first time. The two failed sends before it left the roll at 100
  // ft.
  EXPECT_EQ(roll()["remaining_ft"], round_half_even(100.0 - k["estimate"]["used_ft"].get<double>(), 3));
  EXPECT_EQ(index_file()["invoices"][0]["id"], k["estimate"]["id"]);

  // Never a second record for the same cut, whichever way it is asked.
  for (const char* route : {"/api/cut/record", "/api/cut/resend"}) {
    HttpResult twice = post(route, Json{{"cut_id", cut_id}});
    EXPECT_EQ(twice.status, 409) << route;
    EXPECT_EQ(twice.json()["error"], "That cut is already recorded.") << route;
  }
  // An id the server does not hold gets the same 409 status but its own message, so the shop can
  // tell it from a cut already recorded.
  HttpResult unknown = post("/api/cut/record", Json{{"cut_id", "CUT-nope"}});
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(unknown.json()["error"], "That cut is no longer known. Cut the job again.");
  EXPECT_EQ(record_files(), 1u);
}

TEST_F(CutToCutter, RearDoorNeedingCalibrationIsNamedInTheWarning) {
  // Both drawings lack a physical unit, yet the rollup is accepted as it is and just the door is
  // named. The warning therefore does not follow from the missing unit alone.
  load_kit(Json::array({"LEFT FRONT ROLLUP", "REAR DOOR"}));
  Json j = post("/api/cut", Json::object()).json();
  EXPECT_EQ(j["unverified_patterns"], Json::array({"REAR DOOR"}));
  EXPECT_EQ(j["scale_warning"],
            "Pattern scale not verified for: REAR DOOR. Cutting with source geometry \u2014 "
            "confirm fit in Admin \u2192 Pattern Scale Verification when you can.");
  EXPECT_EQ(j["estimate"]["pieces"].size(), 2u);  // warned, not blocked
}

TEST_F(CutToCutter, CustomerWithOnlyEmailEmptiesTheOtherFields) {
  load_kit(Json::array({"BACK GLASS"}));
  Json filled = {{"first", "Ana"}, {"last", "Diaz"}, {"business", "B"}, {"email", "old@x"},
                 {"phone", "1"}, {"address", "A"}, {"vin", "V"}};
  // Fills all seven contact fields first, so that the next cut shows which of them are emptied.
  // The nest stays loaded after a cut, so no new load_kit is needed.
  post("/api/cut", Json{{"customer", filled}});
  // A non-empty customer object replaces the whole contact instead of merging into it: fields left
  // out and the null phone both become empty text.
  Json j = post("/api/cut", Json{{"customer", {{"email", "new@x"}, {"phone", nullptr}}}}).json();
  EXPECT_EQ(j["estimate"]["contact"],
            (Json{{"first", ""}, {"last", ""}, {"business", ""}, {"email", "new@x"}, {"phone", ""},
                  {"address", ""}, {"vin", ""}}));
  EXPECT_EQ(j["estimate"]["customer"], "Shop customer");
  // Anything but a non-empty object changes nothing.
  Json k = post("/api/cut", Json{{"customer", "Bob"}}).json();
  EXPECT_EQ(k["estimate"]["contact"]["email"], "new@x");
}

TEST_F(CutWithoutQueue, NothingNestedWritesNothing) {
  HttpResult r = post("/api/cut", Json{{"customer", {{"first", "Kim"}}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Nothing nested to cut.");
  EXPECT_FALSE(fs::exists(data_ / "last-cut.plt"));
  EXPECT_EQ(record_files(), 0u);
  // The customer is stored before the nest is found empty, so it survives the refusal.
  EXPECT_EQ(get("/api/state").json()["customer"]["first"], "Kim");
}

TEST_F(CutToCutter, TwoCutsAtOnceGiveTwoRecordsAndTwoDeductions) {
  load_kit(Json::array({"BACK GLASS"}));  // 42 in = 3.5 ft
  Json a, b;
  // Each thread writes its own Json, and both are joined before either is read, so the test itself
  // has no data race.
  std::thread t1([&] { a = post("/api/cut", Json::object()).json(); });
  std::thread t2([&] { b = post("/api/cut", Json::object()).json(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a["estimate"].is_object() && b["estimate"].is_object());
  // Two cuts made at almost the same moment must not share an id, since the id names the record
  // file and one would overwrite the other.
  EXPECT_NE(a["estimate"]["id"], b["estimate"]["id"]);
  Json r = roll();
  // 100 - 2 × 3.5 = 93. A lost update, with both cuts starting from 100, would leave 96.5.
  EXPECT_EQ(r["remaining_ft"], 93.0);
  EXPECT_EQ(r["usage"].size(), 2u);
  EXPECT_EQ(record_files(), 2u);
  EXPECT_EQ(index_file()["invoices"].size(), 2u);
}

// A cutter queue whose spooling takes long enough for the technician to pick other pieces.
class ReselectingSpooler : public PrintSystem {
 public:
  // Takes the action to run in the middle of a send, so the test can place a change at that exact
  // point without timing.
  explicit ReselectingSpooler(std::function<void()> during) : during_(std::move(during)) {}
  std::vector<std::string> list_printers() override { return {"USB Plotter"}; }
  std::string printer_port(const std::string&) override { return "usb://Cutter/1"; }
  // Runs the callback before returning, so the cut request is still waiting on its send while the
  // job changes.
  void send_raw(std::string_view data, const std::string&, const std::string&) override {
    sent_ = std::string(data);
    during_();
  }
  std::string sent_;

 private:
  std::function<void()> during_;
};

TEST_F(CutWithoutQueue, JobChangedDuringTheSendLeavesTheRecordOfWhatWasCut) {
  load_kit(Json::array({"BACK GLASS"}));  // 42 in
  // The kit is posted while the cut's send has not returned, so the server must answer it
  // meanwhile. A job lock held across the send would leave the two waiting on each other.
  auto spooler = std::make_shared<ReselectingSpooler>([this] {
    HttpResult r = post("/api/kit", Json{{"kit_id", "t"}, {"selected", Json::array({"REAR DOOR"})}});
    EXPECT_EQ(r.status, 200) << r.body;
  });
  set_print_system_override(spooler);
  Json j = post("/api/cut", Json::object()).json();
  // Removed before the first ASSERT, because a fatal failure leaves the test body at once and the
  // callback, which captures this fixture, would stay installed.
  set_print_system_override(nullptr);
  ASSERT_TRUE(j["estimate"].is_object()) << j.dump();
  EXPECT_EQ(j["estimate"]["pieces"], Json::array({"BACK GLASS"}));
  EXPECT_EQ(j["estimate"]["used_in"], 42.0);
  EXPECT_EQ(j["estimate"]["used_ft"], 3.5);
  EXPECT_EQ(roll()["remaining_ft"], 96.5);
  // The film cost and sale are those of the 42 inches cut, not of the new selection.
  EXPECT_EQ(j["estimate"]["sell_film"], 28.0);
  // The shop's new selection stands.
  Json state = get("/api/state").json();
  EXPECT_EQ(state["selected"], Json::array({"REAR DOOR"}));
  EXPECT_EQ(state["placed"][0]["name"], "REAR DOOR");
}

TEST_F(CutWithoutQueue, TestSquaresTheRollCannotHoldAreRefusedAndNothingIsWritten) {
  // The active roll is 40 in wide: 39 in between the margins and the square's own corner.
  struct Case {
    // Held as Json so that one table can carry both numbers and text.
    Json size;
    int status;
    const char* error;
  } cases[] = {{-2, 400, "Test square size can't be negative (inches)."},
               {100, 400, "A 100 in square does not fit the 40 in roll: at most 39 in."},
               {39.5, 400, "A 39.5 in square does not fit the 40 in roll: at most 39 in."},
               {"abc", 400, "Test square size must be a number (inches)."},
               {39, 200, nullptr},
               {0, 200, nullptr}};
  // The limit is inclusive: a 39 in square starting at 0.5 ends at 39.5, leaving the half inch
  // margin on a 40 in roll, while 39.5 in would end at 40. Zero is accepted too.
  for (const auto& c : cases) {
    std::error_code ec;
    // Clears the file left by the previous case, so the check below speaks for this request alone.
    // The error code absorbs the case where there is no file.
    fs::remove(data_ / "test-square.plt", ec);
    HttpResult r = post("/api/test-square", Json{{"size", c.size}});
    EXPECT_EQ(r.status, c.status) << c.size;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.size;
      EXPECT_FALSE(fs::exists(data_ / "test-square.plt")) << c.size;
    }
  }
}

TEST_F(CutWithoutQueue, NewJobClearsTheSelectionTheNestAndTheContact) {
  load_kit(Json::array({"BACK GLASS"}));
  // The send fails here, but the contact is stored all the same, which gives the next call
  // something to keep.
  post("/api/cut", Json{{"customer", {{"first", "Ana"}}}});
  Json kept = post("/api/job/new", Json{{"keep_contact", true}}).json();
  EXPECT_EQ(kept["customer"]["first"], "Ana");
  EXPECT_EQ(kept["placed"], Json::array());
  // Loads the kit again, since the first new job already emptied the nest and the second needs
  // something to clear.
  load_kit(Json::array({"BACK GLASS"}));
  Json fresh = post("/api/job/new", Json::object()).json();
  EXPECT_EQ(fresh["ok"], true);
  EXPECT_EQ(fresh["customer"]["first"], "");
  EXPECT_EQ(fresh["placed"], Json::array());
  EXPECT_EQ(fresh["selected"], Json::array());
  EXPECT_EQ(fresh["used"], 0.0);
  Json state = get("/api/state").json();
  EXPECT_EQ(state["kit_id"], "");
  EXPECT_EQ(state["customer"]["first"], "");
}

TEST_F(CutWithoutQueue, TestSquareSizesAndTheFileOnlyAnswer) {
  Json j = post("/api/test-square", Json{{"size", 0}}).json();
  // Size 0 yields a program with no drawing moves, just the opening and closing commands, 14
  // characters in all.
  EXPECT_EQ(read_text(data_ / "test-square.plt"), "IN;SP1;PU;SP0;");
  EXPECT_EQ(j["bytes"], 14);
  // With no queue the square still counts as ok, because the file was written; "sent" gives the
  // reason it went no further.
  EXPECT_EQ(j["sent"], std::string("file only: ") + NO_PLOTTER_QUEUE_ERROR);
  EXPECT_EQ(j["ok"], true);
  post("/api/test-square", Json::object());  // default half inch
  // Half an inch from the 0.5 in corner ends at 1.0 in, so x runs from 508 to 1016.
  EXPECT_NE(read_text(data_ / "test-square.plt").find("508,508,1016,508"), std::string::npos);
  HttpResult bad = post("/api/test-square", Json{{"size", "big"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["ok"], false);
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

// The rolls file is written after the record: when it cannot be written (here a folder stands
// in its place), the record still stands, the journal keeps the deduction, and the next start
// gives the roll its film use. A journal whose record never got written changes nothing.
TEST_F(CutWithoutQueue, ADeductionWithoutItsRollsFileIsFinishedAtTheNextStart) {
  load_kit(Json::array({"LEFT FRONT ROLLUP"}));
  // Saved before the cut, to be put back later as a rolls file that knows nothing of the
  // deduction.
  const std::string rolls_before = read_text(data_ / "rolls.json");
  const std::filesystem::path rolls_file = data_ / "rolls.json";
  std::filesystem::remove(rolls_file);
  // A folder at this path makes the write of the rolls file fail while the rest of the data folder
  // stays writable.
  std::filesystem::create_directory(rolls_file);
  Json cut = post("/api/cut", Json::object()).json();
  HttpResult rec = post("/api/cut/record", Json{{"cut_id", cut["cut_id"]}});
  ASSERT_EQ(rec.status, 200) << rec.body;
  const Json estimate = rec.json()["estimate"];
  const std::string id = estimate["id"];
  EXPECT_EQ(rec.json()["recorded"], true);
  EXPECT_TRUE(std::filesystem::exists(data_ / "estimates" / (id + ".json")));
  // The journal has to outlast the failed write, as it is what the next start works from.
  EXPECT_TRUE(std::filesystem::exists(data_ / ".cut-deduction.json"));

  // The server is stopped before its file is swapped, so the restart has to read the film left
  // from disk.
  stop();
  std::filesystem::remove(rolls_file);
  write_text(rolls_file, rolls_before);  // what the file held before the cut
  start();
  Json r = roll();
  // The restored file still says 100 ft, so the reduced figure can come just from the journal.
  EXPECT_EQ(r["remaining_ft"], estimate["remaining_ft"]);
  EXPECT_EQ(r["usage"][0]["estimate_id"], id);
  EXPECT_FALSE(std::filesystem::exists(data_ / ".cut-deduction.json"));
  // The finished deduction must be on disk too, not held in memory alone; otherwise it would be
  // lost at the next start, now that the journal is gone.
  EXPECT_EQ(parse_json(read_text(rolls_file)).value()["rolls"][0]["remaining_ft"],
            estimate["remaining_ft"]);

  // A journal of a cut whose record was never written: no film comes off.
  stop();
  // No record file exists for this estimate id. The 1.0 ft is far from the true figure, so
  // applying the journal by mistake would show at once.
  Json journal = {{"estimate_id", "EST-20200101-000000"}, {"roll_id", "ROLL-001"},
                  {"roll", {{"id", "ROLL-001"}, {"remaining_ft", 1.0}}}};
  write_text(data_ / ".cut-deduction.json", dump_store(journal));
  start();
  EXPECT_EQ(roll()["remaining_ft"], estimate["remaining_ft"]);
  // The unmatched journal is removed as well, so later starts do not meet it again.
  EXPECT_FALSE(std::filesystem::exists(data_ / ".cut-deduction.json"));
}

}  // namespace
}  // namespace vm::testing
