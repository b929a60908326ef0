// Records on disk: the cut's writer, promotion, the index and its fallbacks, ids, the editor.
#include <set>
#include <thread>
#include <vector>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "crm/crm_state.h"
#include "invoices/estimate_editor.h"
#include "invoices/estimate_store.h"
#include "invoices/estimate_writer.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_state.h"
#include "invoices_fixture.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

class Store : public InvoicesFixture {};

TEST_F(Store, ExactRemainingLengthSucceedsAndLeavesZero) {
  // Rolls are measured in feet and cuts in inches: 24 in / 12 is the whole 2 ft, so the length
  // check has to accept equality.
  one_roll(2.0);
  Json rec = write(24.0);
  EXPECT_EQ(rec["remaining_ft"], 0.0);
  EXPECT_EQ(rolls_state(lock_).rolls[0]["remaining_ft"], 0.0);
}

TEST_F(Store, ExactRemainingLengthIsAPlainZeroEvenWhenTheBinaryDips) {
  // 4.2 in / 12 is a hair more than 0.35 ft in binary: within the tolerance, so the cut goes
  // through, and the difference rounds to a negative zero.
  struct Case { double feet, inches; } cases[] = {{2.0, 24.0}, {0.35, 4.2}, {0.18, 2.16}};
  for (const auto& c : cases) {
    one_roll(c.feet);
    Json rec = write(c.inches);
    // The serialised text is compared because 0.0 == -0.0 holds for doubles; only the dump would
    // show a stray minus sign. The record, the roll and its usage entry each store the value, so
    // each is checked.
    EXPECT_EQ(dump_store(rec["remaining_ft"]), "0.0") << c.feet;
    EXPECT_EQ(dump_store(rolls_state(lock_).rolls[0]["remaining_ft"]), "0.0") << c.feet;
    EXPECT_EQ(dump_store(rolls_state(lock_).rolls[0]["usage"][0]["remaining_ft"]), "0.0") << c.feet;
  }
}

TEST_F(Store, OneHundredthOfAFootShortFailsAndChangesNothing) {
  one_roll(2.0);
  try {
    // 24.12 in is 2.01 ft. Being 0.01 ft over is a real shortage, unlike the binary noise accepted
    // in the test above.
    write(24.12);
    FAIL() << "expected a refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Not enough film. Need 2.01 ft, have 2.00 ft.");
  }
  EXPECT_EQ(rolls_state(lock_).rolls[0]["remaining_ft"], 2.0);
  // The roll set up by the test exists only in memory, so a rolls.json here would mean the refused
  // cut had saved something.
  EXPECT_FALSE(fs::exists(tmp_ / "rolls.json"));
  EXPECT_TRUE(invoices_state(lock_).last_estimate.is_null());
}

// The record is written before the rolls file: a record that cannot be written puts the film
// back; a rolls file that cannot be written leaves the record standing (the film is off the
// roll) and the journal that finishes the deduction at the next start.
TEST_F(Store, AFailedRecordWriteLeavesTheRollAsItWas) {
  one_roll(10.0);
  fs::remove_all(tmp_ / "estimates");
  // With a plain file in place of the folder, no path below it can be created, which makes the
  // record write fail on any platform.
  atomic_write(tmp_ / "estimates", "a file where the folder should be");
  EXPECT_ANY_THROW(write(12.0));
  EXPECT_EQ(rolls_state(lock_).rolls[0]["remaining_ft"], 10.0);
  // The key itself must be gone, not just empty: the roll had no usage before the cut and has to
  // return to that exact shape.
  EXPECT_FALSE(rolls_state(lock_).rolls[0].contains("usage"));
  // A journal left behind would take film off the roll at the next start for a record that was
  // never written.
  EXPECT_FALSE(fs::exists(tmp_ / DEDUCTION_JOURNAL_FILE));
  EXPECT_FALSE(fs::exists(tmp_ / "rolls.json"));
}

TEST_F(Store, AFailedRollSaveKeepsTheRecordAndItsJournal) {
  one_roll(10.0);
  fs::create_directories(tmp_ / "rolls.json" / "blocked");  // a folder cannot be replaced by a file
  // The cut still returns its record instead of throwing, although the roll save failed.
  Json rec = write(12.0);
  EXPECT_TRUE(fs::exists(estimate_json_path(rec["id"])));
  EXPECT_EQ(rolls_state(lock_).rolls[0]["remaining_ft"], 9.0);
  // The fallbacks turn a missing or unreadable journal into a null value, so the comparisons below
  // fail with a message instead of the test crashing.
  Json journal = parse_json(read_file(tmp_ / DEDUCTION_JOURNAL_FILE).value_or("")).value_or(Json());
  EXPECT_EQ(journal["estimate_id"], rec["id"]);
  // The journal holds the roll as it stands after the cut, 10 ft less 1 ft, and not the amount to
  // subtract.
  EXPECT_EQ(journal["roll"]["remaining_ft"], 9.0);
}

TEST_F(Store, NoActiveRoll) {
  // EXPECT_THROW checks only the type and swallows the exception, so the inner catch compares the
  // message first and then rethrows.
  EXPECT_THROW(
      {
        try {
          write(10);
        } catch (const UserError& e) {
          EXPECT_STREQ(e.what(), "No active film roll.");
          throw;
        }
      },
      UserError);
}

TEST_F(Store, CutRecordHasTwoLinesAndPromotesOnce) {
  one_roll(100.0);
  // The writer gathers its record from several places: the customer and VIN from the CRM contact,
  // the vehicle and pieces from the current job, and the technician from the shop settings.
  crm_state(lock_).contact.first = "Ana";
  crm_state(lock_).contact.vin = "1FTFW1E50MFA00001";
  current_job(lock_).vehicle = "2021 Ford F-150";
  current_job(lock_).placed = {cutter::PlacedPiece{"WINDSHIELD"},
                               cutter::PlacedPiece{"BACK GLASS"}};
  shop_settings(lock_).set("last_tech", "Sam");
  Json rec = write(30.0);
  // ASSERT stops the test here if a line is missing, since the checks below index both of them.
  ASSERT_EQ(rec["line_items"].size(), 2u);
  // 30 in is 2.50 ft. The description joins the film's name, the length with two decimals and the
  // roll's id.
  EXPECT_EQ(rec["line_items"][0]["desc"], "Geoshield Apex Ultra 5% \u2014 2.50 ft on ROLL-001");
  EXPECT_EQ(rec["line_items"][1]["desc"], "Install labor (estimate)");
  EXPECT_EQ(rec["status"], "draft");
  EXPECT_EQ(rec["doc_kind"], "estimate");
  EXPECT_EQ(rec["customer"], "Ana");
  EXPECT_EQ(rec["tech"], "Sam");
  EXPECT_EQ(rec["pieces"], Json::array({"WINDSHIELD", "BACK GLASS"}));
  // The vehicle text is split into year, make and model, and the contact's VIN is added to the
  // result.
  EXPECT_EQ(rec["vehicle_info"],
            (Json{{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}, {"vin", "1FTFW1E50MFA00001"}}));
  EXPECT_EQ(rec["used_ft"], 2.5);
  EXPECT_EQ(rec["remaining_ft"], 97.5);
  EXPECT_EQ(stored(rec["id"])["id"], rec["id"]);
  EXPECT_TRUE(fs::exists(tmp_ / "estimates" / (rec["id"].get<std::string>() + ".html")));

  // Promotion turns the draft into an open invoice, removes "(estimate)" from the labor line, and
  // saves the record as well as returning it.
  Json inv = promote_estimate_to_invoice(lock_, rec, "cut");
  EXPECT_EQ(inv["status"], "open");
  EXPECT_EQ(inv["doc_kind"], "invoice");
  EXPECT_EQ(inv["promoted_via"], "cut");
  EXPECT_EQ(inv["line_items"][1]["desc"], "Install labor");
  EXPECT_EQ(stored(rec["id"])["promoted_via"], "cut");

  // A second promotion, any via, keeps the first stamp; e-mail on a paid record keeps "paid".
  Json again = promote_estimate_to_invoice(lock_, inv, "email");
  EXPECT_EQ(again["promoted_at"], inv["promoted_at"]);
  EXPECT_EQ(again["promoted_via"], "cut");
  // Only the stamp is frozen. The status still moves from open to sent, because this promotion
  // came by e-mail.
  EXPECT_EQ(again["status"], "sent");
  again["status"] = "paid";
  EXPECT_EQ(promote_on_customer_message(lock_, again, "E-Mail")["status"], "paid");
  // Promotion does not reopen a void record.
  EXPECT_EQ(promote_estimate_to_invoice(lock_, Json{{"id", "EST-x"}, {"status", "void"}},
                                        "cut")["status"],
            "void");
}

TEST_F(Store, UsageEntryAndTheUsedLengthLeaveTheRoll) {
  one_roll(10.0);
  Json rec = write(42.0);
  const Json& roll = rolls_state(lock_).rolls[0];
  // 42 in / 12 is 3.5 ft, and 10 - 3.5 leaves 6.5 ft. The usage entry carries the estimate's id,
  // which ties the film taken to its record.
  EXPECT_EQ(roll["remaining_ft"], 6.5);
  ASSERT_EQ(roll["usage"].size(), 1u);
  EXPECT_EQ(roll["usage"][0]["estimate_id"], rec["id"]);
  EXPECT_EQ(roll["usage"][0]["used_ft"], 3.5);
}

TEST_F(Store, TwoRecordsInOneSecondGetDistinctIdsAndFiles) {
  one_roll(100.0);
  // Passing one fixed time to both calls forces the collision that two cuts within a second would
  // cause; the first id stays plain and only the second gets a suffix.
  auto t = Clock::now();
  std::string a = reserve_estimate_id(lock_, t);
  std::string b = reserve_estimate_id(lock_, t);
  EXPECT_NE(a, b);
  EXPECT_EQ(b.rfind(a + "-", 0), 0u) << b;  // the microsecond suffix
  // The two cuts run back to back and so will usually share a second. Reading each file back shows
  // that the second record did not overwrite the first.
  Json r1 = write(12.0);
  Json r2 = write(12.0);
  EXPECT_NE(r1["id"], r2["id"]);
  EXPECT_EQ(stored(r1["id"])["id"], r1["id"]);
  EXPECT_EQ(stored(r2["id"])["id"], r2["id"]);
}

TEST_F(Store, ConcurrentCutsEachDeductAndKeepTheirRecord) {
  one_roll(100.0);
  constexpr int N = 8;
  std::vector<std::string> ids(N);
  std::vector<std::thread> threads;
  // The job is captured once, while this thread still holds the lock, and is const afterwards, so
  // the threads can share it by reference.
  const EstimateJob job = [&] {
    EstimateJob j = current_estimate_job(lock_);
    j.used_in = 12.0;
    return j;
  }();
  // Each thread takes the state lock inside with_state. If this thread kept it, the join below
  // would never return.
  lock_.unlock();
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      // The vector already has N elements and each thread writes only its own, so the ids need no
      // lock.
      ids[i] = with_state([&](const StateLock& l) { return write_estimate(l, job); })["id"]
                   .get<std::string>();
    });
  for (auto& t : threads) t.join();
  // The lock is taken again before the shared state is read, as lock_ must be held for the checks
  // that follow.
  lock_ = lock_state();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), size_t(N));
  for (const auto& id : ids) EXPECT_EQ(stored(id)["id"], id);
  // Eight cuts of 12 in take 8 ft from 100. Two cuts working from the same old length would lose a
  // deduction and leave more than 92.
  EXPECT_EQ(rolls_state(lock_).rolls[0]["remaining_ft"], 92.0);
  EXPECT_EQ(rolls_state(lock_).rolls[0]["usage"].size(), size_t(N));
  EXPECT_EQ(invoices_state(lock_).index.size(), size_t(N));
}

TEST_F(Store, PersistRefusesRecordsWithoutABareId) {
  // The id becomes the file name, so a missing or empty one, or one with a path separator, is
  // refused before it can name a place outside the folder.
  for (Json rec : {Json::object(), Json{{"id", ""}}, Json{{"id", "../x"}}, Json{{"id", "a/b"}}})
    EXPECT_THROW(persist_estimate(lock_, rec), UserError) << rec.dump();
  // An empty folder also shows that the refused records left no index file.
  EXPECT_TRUE(fs::is_empty(tmp_ / "estimates"));
}

TEST_F(Store, PersistKeepsUnknownKeysAndDropsPhotoData) {
  Json rec = {{"id", "EST-20250301-090509"}, {"status", "Estimate"}, {"shop_extra", {{"a", 1}}},
              {"inspection", {{"status", "Inspected"}, {"photos", {"data:image/png;base64,AAAA"}}}}};
  Json out = persist_estimate(lock_, rec);
  Json disk = stored("EST-20250301-090509");
  EXPECT_EQ(disk["shop_extra"], (Json{{"a", 1}}));
  EXPECT_EQ(disk["status"], "draft");
  EXPECT_EQ(disk["tech"], "");
  // Photo data is replaced by its count, which keeps the images out of the record file.
  EXPECT_EQ(disk["inspection"]["photo_count"], 1);
  EXPECT_FALSE(disk["inspection"].contains("photos"));
  // Callers get the record as it was saved, with its defaults and normalised status, so they need
  // not read it back.
  EXPECT_EQ(out, disk);
}

TEST_F(Store, InspectionSummaryPrefersTheRecordsIdsAndFillsItsDefaults) {
  Json photos = Json::array({"data:image/png;base64,AAAA", "data:image/png;base64,BBBB"});
  // Ids on the record win over those inside the inspection: PRJ-B replaces PRJ-A in the second
  // case, while the first has none of its own and keeps PRJ-A. With no source given, the first
  // becomes "invoice" and the second "project"; the third keeps the source it states.
  struct Case { Json rec; Json summary; } cases[] = {
      {Json{{"id", "EST-20250301-090510"},
            {"inspection", {{"damage_notes", "  chip on hood \n"}, {"photos", photos},
                            {"project_id", "PRJ-A"}, {"inspection_id", "INS-A"}}}},
       Json{{"status", "Not inspected"}, {"damage_notes", "chip on hood"}, {"photo_count", 2},
            {"project_id", "PRJ-A"}, {"inspection_id", "INS-A"}, {"updated", ""},
            {"source", "invoice"}}},
      {Json{{"id", "EST-20250301-090511"}, {"project_id", "PRJ-B"}, {"inspection_id", "INS-B"},
            {"inspection", {{"status", "Inspected"}, {"photos", Json::array()},
                            {"project_id", "PRJ-A"}, {"updated", "2025-03-01T09:00:00-05:00"}}}},
       Json{{"status", "Inspected"}, {"damage_notes", ""}, {"photo_count", 0},
            {"project_id", "PRJ-B"}, {"inspection_id", "INS-B"},
            {"updated", "2025-03-01T09:00:00-05:00"}, {"source", "project"}}},
      {Json{{"id", "EST-20250301-090512"}, {"project_id", "PRJ-C"},
            {"inspection", {{"photos", photos}, {"source", "invoice"}}}},
       Json{{"status", "Not inspected"}, {"damage_notes", ""}, {"photo_count", 2},
            {"project_id", "PRJ-C"}, {"inspection_id", ""}, {"updated", ""},
            {"source", "invoice"}}}};
  for (const auto& c : cases) {
    persist_estimate(lock_, c.rec);
    // The whole object is compared, so an extra key, such as leftover photos, fails as surely as a
    // wrong value.
    EXPECT_EQ(stored(c.rec["id"])["inspection"], c.summary) << c.rec["id"];
  }
}

// Writes the file directly instead of through persist_estimate, so the record keeps its old status
// word, has no tech and gets no index row. Keys in extra replace or add to the basic ones.
void write_record(const fs::path& dir, const std::string& id, const std::string& created,
                  const Json& extra = Json::object()) {
  Json rec = {{"id", id}, {"status", "EMAILED"}, {"created", created}, {"total", 10.005}};
  for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
  atomic_write(dir / (id + ".json"), dump_store(rec));
}

TEST_F(Store, IndexIsRebuiltFromEmptyAndMalformedFiles) {
  fs::path est = tmp_ / "estimates";
  write_record(est, "EST-20250101-000000", "2025-01-01T00:00:00+00:00");
  write_record(est, "EST-20250301-000000", "2025-03-01T00:00:00+00:00", {{"vehicle", "2020 Kia Soul"}});
  // Neither this file nor the broken one may become a row or stop the rebuild: the first has no id
  // and the second does not parse.
  atomic_write(est / "EST-20250301-000000.checkout.json", "{\"url\": \"x\"}");
  atomic_write(est / "broken.json", "{not json");
  // An empty list, a list of the wrong type and roots that are not objects all lead to a rebuild
  // from the record files.
  for (const char* index : {"{\"invoices\": []}", "{\"invoices\": \"x\"}", "[1]", "\"x\""}) {
    atomic_write(est / "index.json", index);
    Json rows = invoice_rows_json(load_invoice_index(lock_, false));
    ASSERT_EQ(rows.size(), 2u) << index;
    EXPECT_EQ(rows[0]["id"], "EST-20250301-000000") << index;  // newest first
    EXPECT_EQ(rows[0]["status"], "sent");
    // The file has no doc_kind; it is inferred from the normalised status, where sent means
    // invoice.
    EXPECT_EQ(rows[0]["doc_kind"], "invoice");
    EXPECT_EQ(rows[0]["make"], "Kia");
    // The double nearest 10.005 lies slightly above it, so rounding to cents gives 10.01.
    EXPECT_EQ(rows[0]["total"], 10.01);
    Json disk = parse_json(*read_file(est / "index.json")).value();
    EXPECT_EQ(disk["version"], 1);
    EXPECT_EQ(disk["invoices"].size(), 2u);
  }
  // The rebuild wrote the normalised status and tech back.
  EXPECT_EQ(stored("EST-20250101-000000")["status"], "sent");
  EXPECT_EQ(stored("EST-20250101-000000")["tech"], "");
}

TEST_F(Store, AGoodIndexIsReadAsItStands) {
  // EST-1 has no record file, so its row can only come from the index, which shows that a usable
  // index is not rebuilt. Entries that are not objects or have a blank id are dropped.
  atomic_write(tmp_ / "estimates" / "index.json",
               "{\"version\": 1, \"invoices\": [{\"id\": \"EST-1\", \"created\": \"b\"}, 5, {\"id\": \"\"}]}");
  Json rows = invoice_rows_json(load_invoice_index(lock_, false));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "EST-1");
}

TEST_F(Store, StatusRouteStampsPaidOnceAndMissingIsNotFound) {
  Json rec = persist_estimate(lock_, Json{{"id", "EST-20250301-090509"}, {"doc_kind", "estimate"}});
  OpReply r = set_invoice_status(lock_, "EST-20250301-090509", "PAID");
  // The reply carries both views: "estimate" is the full record with its paid_at stamp, and
  // "invoice" is the index row.
  EXPECT_EQ(r.status, 200);
  std::string paid_at = r.body["estimate"]["paid_at"];
  EXPECT_FALSE(paid_at.empty());
  // Paying does not change a stated doc_kind, the same rule that _infer_doc_kind follows.
  EXPECT_EQ(r.body["estimate"]["doc_kind"], "estimate");
  EXPECT_EQ(r.body["invoice"]["status"], "paid");
  EXPECT_EQ(set_invoice_status(lock_, "EST-nope", "paid").status, 404);
  // An id with a path in it gets the same answer as an unknown one.
  EXPECT_EQ(set_invoice_status(lock_, "../EST-20250301-090509", "paid").status, 404);
}

TEST_F(Store, FilesWithoutAnIdAreNoRecordsForAnyReader) {
  persist_estimate(lock_, Json{{"id", "EST-20250301-090509"}, {"notes", "keep"}});
  atomic_write(tmp_ / "estimates" / "EST-20250301-090509.checkout.json", "{\"url\": \"x\"}");
  // Both names lead to real .json files in the records folder, so finding a file is not enough;
  // its content must also have an id.
  for (const char* id : {"index", "EST-20250301-090509.checkout"}) {
    EXPECT_TRUE(load_estimate_record(lock_, id).is_null()) << id;
    OpReply st = set_invoice_status(lock_, id, "paid");
    EXPECT_EQ(st.status, 404) << id;
    EXPECT_EQ(st.body["error"], "Invoice not found.") << id;
    // The editor refuses: the edit must not land on whichever record is current.
    OpReply saved = save_estimate_from_editor(lock_, Json{{"id", id}, {"job_notes", id}});
    EXPECT_EQ(saved.status, 404) << id;
    EXPECT_EQ(saved.body["error"], "Estimate not found.") << id;
    EXPECT_FALSE(stored("EST-20250301-090509").contains("job_notes")) << id;
  }
  // The refused calls must leave both side files as they were, since a status or an edit saved
  // under these names would have overwritten them.
  EXPECT_EQ(parse_json(*read_file(tmp_ / "estimates" / "EST-20250301-090509.checkout.json")).value(),
            (Json{{"url", "x"}}));
  EXPECT_EQ(parse_json(*read_file(tmp_ / "estimates" / "index.json")).value()["invoices"].size(), 1u);
}

TEST_F(Store, DeleteRemovesFilesRowAndTheCurrentEstimate) {
  persist_estimate(lock_, Json{{"id", "EST-20250301-090509"}});
  // The spaces around the id are trimmed before the lookup.
  OpReply r = delete_invoice(lock_, " EST-20250301-090509 ");
  EXPECT_EQ(r.body["deleted"], "EST-20250301-090509");
  EXPECT_EQ(r.body["invoice"]["id"], "EST-20250301-090509");
  EXPECT_FALSE(fs::exists(tmp_ / "estimates" / "EST-20250301-090509.json"));
  EXPECT_FALSE(fs::exists(tmp_ / "estimates" / "EST-20250301-090509.html"));
  // Saving made this record the current one, so deleting it has to clear that too, or a later edit
  // without an id would act on a deleted record.
  EXPECT_TRUE(invoices_state(lock_).last_estimate.is_null());
  EXPECT_TRUE(invoices_state(lock_).index.empty());
  // An id with no file is reported through missing_record, while a blank id is an error.
  EXPECT_EQ(delete_invoice(lock_, "EST-gone").body["missing_record"], true);
  EXPECT_EQ(delete_invoice(lock_, "  ").body["error"], "Invoice id required.");
}

TEST_F(Store, EditorAppliesOnlyTheKeysGiven) {
  // With no id in the body the editor falls back to the current record, and none exists yet.
  EXPECT_EQ(save_estimate_from_editor(lock_, Json::object()).body["error"], "No estimate yet.");
  persist_estimate(lock_, Json{{"id", "EST-20250301-090509"},
                               {"keep_me", 1},
                               {"discount_type", "percent"},
                               {"discount_value", 10},
                               {"line_items", {{{"desc", "a"}, {"amount", 100}}}}});
  OpReply r = save_estimate_from_editor(
      lock_, Json{{"line_items",
                   {{{"desc", "Tint"}, {"qty", "3"}, {"price", 19.995}, {"junk", 1}},
                    {{"amount", "bad"}, {"qty", ""}}}},
                  {"tax_rate", 0},
                  {"tax_amount", "12.5"},
                  {"contact", {{"first", "Lee"}, {"id", "abc"}}},
                  {"due_date", "2025-04-01 and a very long tail of text"},
                  {"terms_template", nullptr},
                  {"status", "  "}});
  ASSERT_EQ(r.status, 200);
  const Json& e = r.body["estimate"];
  // Quantity and price replace the amount: 3 x 19.995 is 59.985, stored as 59.98. Keys a line does
  // not know, like junk, are dropped.
  EXPECT_EQ(e["line_items"][0], (Json{{"desc", "Tint"}, {"amount", 59.98}, {"qty", 3.0}, {"price", 19.995}}));
  // An unreadable amount becomes 0, and a blank quantity is left out instead of being stored as 0.
  EXPECT_EQ(e["line_items"][1], (Json{{"desc", ""}, {"amount", 0.0}}));
  // The body has no discount keys, so the stored 10 percent applies to the new lines: 5.998 rounds
  // to 6.0. With a rate of 0 the flat 12.5 tax stays, and the total is 66.48.
  EXPECT_EQ(e["discount"], 6.0);
  EXPECT_EQ(e["total"], round_half_even(59.98 - 6.0 + 12.5, 2));
  EXPECT_EQ(e["customer"], "Lee");
  EXPECT_EQ(e["contact"]["id"], "abc");
  // The text is cut at 32 characters, and the space the cut ends on is kept.
  EXPECT_EQ(e["due_date"], "2025-04-01 and a very long tail ");
  EXPECT_EQ(e["terms_template"], "custom");
  EXPECT_EQ(e["status"], "draft");
  EXPECT_EQ(e["keep_me"], 1);
  // A blank id gives way to estimate_id.
  persist_estimate(lock_, Json{{"id", "EST-20250301-090600"}, {"notes", "other"}});
  // The save above made the 090600 record current, so if estimate_id were ignored this edit would
  // land on the wrong record.
  OpReply by_alt = save_estimate_from_editor(
      lock_, Json{{"id", nullptr}, {"estimate_id", " EST-20250301-090509 "}, {"job_notes", "alt"}});
  ASSERT_EQ(by_alt.status, 200);
  EXPECT_EQ(by_alt.body["estimate"]["id"], "EST-20250301-090509");
  EXPECT_EQ(stored("EST-20250301-090509")["job_notes"], "alt");
  // discount_value alone clears the type, so the discount becomes 0.
  Json after = save_estimate_from_editor(lock_, Json{{"discount_value", 25}}).body["estimate"];
  EXPECT_EQ(after["discount_type"], "");
  EXPECT_EQ(after["discount_value"], 0.0);
  EXPECT_EQ(after["discount"], 0.0);
  EXPECT_EQ(stored("EST-20250301-090509")["discount"], 0.0);
}

TEST_F(Store, EditorRefusesShapesARecordDoesNotHaveAndChangesNothing) {
  persist_estimate(lock_, Json{{"id", "EST-20250301-090509"}, {"notes", "keep"}});
  Json deep = Json::object();
  // Fifty nested objects stand in for a value far deeper than any field of a record; it has to be
  // refused by its shape.
  for (int i = 0; i < 50; ++i) deep = Json{{"x", deep}};
  // One character over the limit of 20000, so together with the accepted save at the end it pins
  // the exact boundary.
  const std::string long_text(20001, 'a');
  struct Case {
    Json body;
    const char* error;
  } cases[] = {
      {Json{{"contact", {{"first", deep}}}}, "Contact fields must be text."},
      {Json{{"contact", {{"phone", Json::array({1, 2})}}}}, "Contact fields must be text."},
      {Json{{"line_items", {5}}}, "Each line must have a description and an amount."},
      {Json{{"line_items", {{{"desc", deep}}}}}, "A line's description must be text."},
      {Json{{"line_items", {{{"amount", {{"a", 1}}}}}}}, "Line amounts must be numbers."},
      {Json{{"notes", long_text}}, "Notes can be at most 20000 characters."},
      {Json{{"vehicle", Json::array()}}, "Vehicle must be text."},
      {Json{{"tax_amount", deep}}, "Amounts and dates must be plain values."},
  };
  for (const auto& c : cases) {
    OpReply r = save_estimate_from_editor(lock_, c.body);
    EXPECT_EQ(r.status, 400) << c.error;
    EXPECT_EQ(r.body["error"], c.error);
    // Comparing the full record shows that nothing from a refused body was saved. The updated time
    // cannot be known in advance, so it is taken from the file itself.
    EXPECT_EQ(stored("EST-20250301-090509"),
              (Json{{"id", "EST-20250301-090509"}, {"notes", "keep"}, {"status", "draft"},
                    {"tech", ""}, {"project_id", ""}, {"inspection_id", ""},
                    {"updated", stored("EST-20250301-090509")["updated"]}}));
  }
  // Text at the limit and scalar contact values are kept.
  OpReply ok = save_estimate_from_editor(
      lock_, Json{{"notes", std::string(20000, 'b')}, {"contact", {{"first", "Lee"}, {"zip", 12345}}}});
  EXPECT_EQ(ok.status, 200);
  // The zip stays a number; scalar contact values are accepted without being turned into text.
  EXPECT_EQ(stored("EST-20250301-090509")["contact"]["zip"], 12345);
}

TEST_F(Store, ARecordOverSixteenMebibytesIsNotWritten) {
  persist_estimate(lock_, Json{{"id", "EST-20250301-090509"}, {"notes", "keep"}});
  // 17u << 20 is 17 MiB, so the blob alone passes the 16 MiB limit whatever the other keys add.
  Json big = {{"id", "EST-20250301-090509"}, {"blob", std::string(17u << 20, 'x')}};
  try {
    persist_estimate(lock_, big);
    FAIL() << "expected a refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "This estimate is too large to save (over 16 MiB).");
  }
  // The size is checked before the file is replaced, so the earlier version of the record survives
  // the refusal.
  EXPECT_EQ(stored("EST-20250301-090509")["notes"], "keep");
}

}  // namespace
}  // namespace vm::testing
