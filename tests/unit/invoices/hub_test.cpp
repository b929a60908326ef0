// The invoices hub: the list with its filters, the search through full records, payments,
// duplication, opening for editing, and keeping a paid invoice paid when it is sent again.
#include "invoices/hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "crm/crm_state.h"
#include "invoices/estimate_store.h"
#include "invoices/invoice_index.h"
#include "invoices/records.h"
#include "invoices_fixture.h"
#include "kits/job_state.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Exercises the invoice operations against records that go through the same store the program
// uses. The helper add() persists a record, which also updates the index, and the tests then call
// the list, payment, duplicate, open and send operations and compare their replies with the stored
// file, the index rows and the current estimate. Tests on the fixture share its lock_, which the
// operations take as an argument. Dates matter throughout: the list tests that depend on age fix
// today at 2025-03-31, so the seeded ages do not drift with the clock. A few plain tests cover
// date parsing, payment labels and URL encoding without any state.
class Hub : public InvoicesFixture {
 protected:
  Json add(const std::string& id, const std::string& status, const std::string& created,
           Json extra = Json::object()) {
    Json rec = {{"id", id},
                {"status", status},
                {"created", created},
                {"customer", "Customer " + id},
                {"total", 100.0}};
    // Extra keys are copied last, so they replace the defaults: Json{{"total", 0}} turns the 100.0
    // above into 0, and a status given here wins over the status argument.
    for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
    return persist_estimate(lock_, rec);
  }
  std::vector<std::string> ids(const InvoiceListQuery& q) {
    InvoiceListQuery qq = q;
    // Only a query without its own day gets the fixed one, so a case could still choose another.
    // Without it the overdue cases would change result from one day to the next.
    if (!qq.today) qq.today = CalendarDate{2025, 3, 31};
    Json r = list_invoices(lock_, qq);
    std::vector<std::string> out;
    for (const auto& row : r["invoices"]) out.push_back(row["id"]);
    return out;
  }
  // Nine records of 100.0 each, so an unfiltered list counts 9 and sums to 900. G and H share one
  // creation time; the expected order puts H, stored after G, ahead of it.
  void seed() {
    add("A", "draft", "2025-01-01T08:00:00-05:00");
    // The last second of January: a date_to of 2025-01-31 has to cover the whole day for this
    // record to stay in the January case. It is 59 days old on the fixed day.
    add("B", "sent", "2025-01-31T23:59:59-05:00");
    add("C", "paid", "2025-02-15T10:00:00-05:00");
    add("D", "void", "2025-02-20T10:00:00-05:00");
    add("E", "sent", "2025-03-01T10:00:00-05:00");  // 30 days before the 31st
    add("F", "sent", "2025-03-02T10:00:00-05:00");  // 29 days
    add("G", "open", "2024-01-01T10:00:00-05:00");  // old, but open
    // As old as G, but its due date lies after the fixed day, which keeps it out of the overdue
    // results even with a limit of one day.
    add("H", "sent", "2024-01-01T10:00:00-05:00", Json{{"due_date", "2025-04-30"}});
    // The pieces stand in the record and not in the index row, so a search for them can succeed
    // only by reading the record. Being partial, it also shows that an old, partly paid invoice is
    // not listed as overdue.
    add("I", "partial", "2024-06-01T10:00:00-05:00",
        Json{{"pieces", Json::array({"LEFT FRONT ROLLUP", "Quarter Glass"})}});
  }
};

TEST_F(Hub, FilterCombinations) {
  seed();
  using V = std::vector<std::string>;
  // The wanted ids are compared in order, so each case checks the sorting along with the filter.
  // On 2025-03-31, E is 30 days old and F is 29: the default limit of 30 takes E and leaves F, a
  // limit of 31 drops E as well, and "0", raised to 1, brings F back. Unpaid leaves out paid C and
  // void D but keeps the draft A.
  struct Case {
    const char* name;
    InvoiceListQuery q;
    V want;
  } cases[] = {
      {"everything, newest first", {}, V{"F", "E", "D", "C", "B", "A", "I", "H", "G"}},
      {"status all", {.status = "All"}, V{"F", "E", "D", "C", "B", "A", "I", "H", "G"}},
      {"status PAID", {.status = " PAID "}, V{"C"}},
      {"unpaid", {.unpaid = true}, V{"F", "E", "B", "A", "I", "H", "G"}},
      {"january, both bounds inclusive",
       {.date_from = "2025-01-01", .date_to = "2025-01-31"},
       V{"B", "A"}},
      {"from a date-time", {.date_from = "2025-02-20T00:00:00Z"}, V{"F", "E", "D"}},
      {"unreadable bounds are no bounds",
       {.date_from = "soon", .date_to = "2025-13-01"},
       V{"F", "E", "D", "C", "B", "A", "I", "H", "G"}},
      {"overdue at 30 days", {.overdue = true}, V{"E", "B"}},
      {"overdue at 31 days", {.overdue = true, .overdue_days = "31"}, V{"B"}},
      {"overdue days 0 counts as 1", {.overdue = true, .overdue_days = "0"}, V{"F", "E", "B"}},
      {"overdue days abc counts as 30", {.overdue = true, .overdue_days = "abc"}, V{"E", "B"}},
      {"sent and unpaid in february",
       {.status = "sent", .date_from = "2025-02-01", .unpaid = true},
       V{"F", "E"}},
      {"query on the row", {.q = "customer c"}, V{"C"}},
      {"query only in the record's pieces", {.q = "quarter glass"}, V{"I"}},
      {"query matching nothing", {.q = "zzz"}, V{}},
  };
  // EXPECT lets the loop go on after a mismatch, and the case name tells which filter failed.
  for (const auto& c : cases) EXPECT_EQ(ids(c.q), c.want) << c.name;
}

TEST_F(Hub, ListReplyFieldsAndSum) {
  seed();
  InvoiceListQuery q;
  // Status, day limit and search text are given untidy on purpose: the reply has to echo the
  // values it really used, trimmed, in lower case and with the limit raised from 0 to 1.
  q.status = "SENT";
  q.overdue_days = "0";
  q.q = "  Customer ";
  q.today = CalendarDate{2025, 3, 31};
  Json r = list_invoices(lock_, q);
  // The sent records are B, E, F and H, each with a total of 100, which gives 4 and 400.0.
  EXPECT_EQ(r["count"], 4);
  EXPECT_EQ(r["total_sum"], 400.0);
  EXPECT_EQ(r["filters"], (Json{{"q", "customer"},
                                {"status", "sent"},
                                {"date_from", ""},
                                {"date_to", ""},
                                {"unpaid", false},
                                {"overdue", false},
                                {"overdue_days", 1}}));
  // The first row is F, the newest sent invoice. At 29 days it passes the limit of 1 and is
  // flagged overdue although the overdue filter is off: the flag is worked out for the row, and
  // the filter only selects by it.
  const Json& row = r["invoices"][0];
  EXPECT_EQ(row["status"], "sent");
  EXPECT_EQ(row["overdue"], true);
  EXPECT_EQ(row["unpaid"], true);
  EXPECT_EQ(list_invoices(lock_, InvoiceListQuery{})["filters"]["status"], "all");
}

TEST_F(Hub, ReplyTextIsTheReplyWrittenAndALimitKeepsTheTotals) {
  seed();
  // A row as an older index.json may hold it: a status in capitals, and extra keys of its own.
  InvoiceRows& rows = invoice_index_rows(lock_);
  // Going through to_json() and index_row_as_read() gives the row the same treatment as one read
  // from a file, which decides whether it stays typed or keeps its raw JSON.
  Json capitals = rows[2].to_json();
  capitals["status"] = "PAID";
  rows[2] = index_row_as_read(capitals);
  Json extra = rows[3].to_json();
  // This key has the same name as a flag the reply adds to a row, so the text writer and the JSON
  // writer must settle the clash in the same way.
  extra["unpaid"] = "old";
  rows[3] = index_row_as_read(extra);
  ASSERT_FALSE(rows[2].raw);  // still of the row's shape, only its status is not normalised
  ASSERT_TRUE(rows[3].raw);
  // The queries take the two writers through an unfiltered list, a status filter, a search that
  // needs the record, an empty result and a shortened list. The loop copies each query so that it
  // can set the day.
  for (InvoiceListQuery q :
       {InvoiceListQuery{}, InvoiceListQuery{.status = "sent"}, InvoiceListQuery{.q = "quarter"},
        InvoiceListQuery{.q = "nothing"}, InvoiceListQuery{.limit = 3}}) {
    // Both calls must use the same day, since the overdue flags in the rows depend on it.
    q.today = CalendarDate{2025, 3, 31};
    EXPECT_EQ(list_invoices_reply_text(lock_, q), dump_reply(list_invoices(lock_, q)))
        << q.status << q.q;
  }
  // The limit shortens only the rows sent back. Count and sum still cover the nine matches, so a
  // caller can show totals next to a partial list.
  InvoiceListQuery q{.limit = 2};
  Json r = list_invoices(lock_, q);
  EXPECT_EQ(r["invoices"].size(), 2u);
  EXPECT_EQ(r["count"], 9);
  EXPECT_EQ(r["total_sum"], 900.0);
}

TEST_F(Hub, ARowWhoseFileIsGoneListsButCannotBeSearchedDeep) {
  seed();
  // Removes the file behind the index's back. The row survives, so filters that need only the row
  // still find I, while the search in its pieces has nothing left to read.
  fs::remove(EST_DIR() / "I.json");
  EXPECT_EQ(ids({.status = "partial"}), std::vector<std::string>{"I"});
  EXPECT_TRUE(ids({.q = "quarter glass"}).empty());
  // A changed record is searched as it now is, not as it was when last searched.
  EXPECT_TRUE(ids({.q = "sunroof"}).empty());
  // Storing G again under the same id replaces the record. The empty search just before matters:
  // it gives a remembered search text the chance to be out of date here.
  add("G", "open", "2024-01-01T10:00:00-05:00", Json{{"pieces", Json::array({"Sunroof"})}});
  EXPECT_EQ(ids({.q = "sunroof"}), std::vector<std::string>{"G"});
}

// Blanks in front and text after a space are tolerated, but a time that follows a T must be valid:
// "T25:00" and "Tnoon" reject the whole text. The day has to exist too, so 2024-02-29 passes and
// 2023-02-29 does not.
TEST(HubDates, ParseIsoDate) {
  struct Case {
    const char* text;
    int y, m, d;
  } ok[] = {{"2025-03-01", 2025, 3, 1},
            {" 2025-03-01 extra", 2025, 3, 1},
            {"2025-03-01T09:05:09-05:00", 2025, 3, 1},
            {"2025-12-31T23:59:59Z", 2025, 12, 31},
            {"2024-02-29T10:00", 2024, 2, 29},
            {"2025-03-01T09:05:09.123+0530", 2025, 3, 1}};
  for (const auto& c : ok) {
    auto d = _parse_iso_date(c.text);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->year, c.y);
    EXPECT_EQ(d->month, c.m);
    EXPECT_EQ(d->day, c.d);
  }
  for (const char* bad : {"", "  ", "2025-3-1", "2025-02-30", "2023-02-29", "2025-03-01T25:00",
                          "2025-03-01Tnoon", "March 1", "2025/03/01"})
    EXPECT_FALSE(_parse_iso_date(bad)) << bad;
  // The same 30 days that make record E overdue in the list tests.
  EXPECT_EQ((CalendarDate{2025, 3, 31}.days() - CalendarDate{2025, 3, 1}.days()), 30);
  // Day numbers count from 1970-01-01 as zero.
  EXPECT_EQ((CalendarDate{1970, 1, 1}.days()), 0);
}

TEST_F(Hub, PartialPaymentThenTheRest) {
  add("P", "sent", "2025-03-01T10:00:00-05:00", Json{{"doc_kind", "invoice"}});
  // 40 of 100 leaves 60, so the status moves to partial, and paid_at stays absent until the
  // balance is settled.
  OpReply r = record_invoice_payment(lock_, "P", Json(40), false, Json("cash"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["estimate"]["status"], "partial");
  EXPECT_EQ(r.body["estimate"]["amount_paid"], 40.0);
  EXPECT_EQ(r.body["estimate"]["balance_due"], 60.0);
  EXPECT_EQ(r.body["estimate"]["payment_method"], "Cash");
  EXPECT_FALSE(r.body["estimate"].contains("paid_at"));
  EXPECT_EQ(r.body["invoice"]["status"], "partial");
  // The amount comes as text this time and is added to the 40 already paid. The null method means
  // none was given, so "Cash" from the first payment has to stay.
  r = record_invoice_payment(lock_, "P", Json("60.00"), false, Json());
  EXPECT_EQ(r.body["estimate"]["status"], "paid");
  EXPECT_EQ(r.body["estimate"]["amount_paid"], 100.0);
  EXPECT_EQ(r.body["estimate"]["balance_due"], 0.0);
  EXPECT_EQ(r.body["estimate"]["payment_method"], "Cash");
  EXPECT_FALSE(r.body["estimate"]["paid_at"].get<std::string>().empty());
  // Stored, indexed and current.
  Json stored = load_estimate_record(lock_, "P");
  EXPECT_EQ(stored["status"], "paid");
  // Row 0 is P because it is the only record this test stores.
  EXPECT_EQ(invoice_index_rows(lock_)[0].status, "paid");
  EXPECT_EQ(current_estimate(lock_)["id"], "P");
}

// The amount is added to what was paid before, and the balance is total less deposit less paid,
// not below 0. With a deposit of 30 and a payment of 70 the balance is 100 - 30 - 70 = 0, yet the
// status is partial because 70 is less than the total. A refund of 20 from 50 leaves 30 paid and
// 70 due; from 5 it would give -15, which is stored as 0.
TEST_F(Hub, PaymentRules) {
  struct Case {
    const char* name;
    Json rec;
    Json amount;
    bool mark_paid;
    const char* status;
    double paid, balance;
  } cases[] = {
      {"nothing paid on a draft stays a draft",
       {{"status", "draft"}},
       Json(0),
       false,
       "draft",
       0,
       100},
      {"no amount at all", {{"status", "open"}}, Json(), false, "open", 0, 100},
      {"mark paid", {{"status", "sent"}, {"amount_paid", 10}}, Json(), true, "paid", 100, 0},
      {"mark paid wins over an amount", {{"status", "sent"}}, Json(5), true, "paid", 100, 0},
      {"mark paid with total 0", {{"status", "draft"}, {"total", 0}}, Json(), true, "paid", 0, 0},
      {"a deposit lowers the balance, not the status",
       {{"status", "sent"}, {"deposit", 30}},
       Json(70),
       false,
       "partial",
       70,
       0},
      {"a refund lowers the paid sum",
       {{"status", "partial"}, {"amount_paid", 50}},
       Json(-20),
       false,
       "partial",
       30,
       70},
      {"more than owed", {{"status", "open"}}, Json(120), false, "paid", 120, 0},
      {"a negative sum is stored as 0",
       {{"status", "open"}, {"amount_paid", 5}},
       Json(-20),
       false,
       "open",
       0,
       100},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case, so that no payment carries over from the one before.
    std::string id = "R" + std::to_string(++n);
    // Each case must name a status, since it is read here through a const Json, where a missing
    // key is not allowed.
    add(id, c.rec["status"].get<std::string>(), "2025-03-01T10:00:00-05:00", c.rec);
    OpReply r = record_invoice_payment(lock_, id, c.amount, c.mark_paid, Json());
    ASSERT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body["estimate"]["status"], c.status) << c.name;
    EXPECT_EQ(r.body["estimate"]["amount_paid"].get<double>(), c.paid) << c.name;
    EXPECT_EQ(r.body["estimate"]["balance_due"].get<double>(), c.balance) << c.name;
  }
}

TEST_F(Hub, PaymentRefusals) {
  add("Q", "sent", "2025-03-01T10:00:00-05:00");
  // The method is valid while the amount is not. The checks on the stored record show that the
  // refusal comes before anything is written, the method included.
  OpReply bad = record_invoice_payment(lock_, "Q", Json("forty"), false, Json("card"));
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body, (Json{{"ok", false}, {"error", "Invalid payment amount."}}));
  Json stored = load_estimate_record(lock_, "Q");
  EXPECT_FALSE(stored.contains("payment_method"));
  EXPECT_FALSE(stored.contains("amount_paid"));
  OpReply missing = record_invoice_payment(lock_, "nope", Json(1), false, Json());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "Invoice not found.");
  // An id with a path in it is refused like an unknown one, even though a record Q exists.
  EXPECT_EQ(record_invoice_payment(lock_, "../Q", Json(1), false, Json()).status, 404);
}

// Matching ignores case and outer blanks, and several spellings lead to one label, such as credit
// and debit to Card. Unknown text is kept as typed after trimming, but cut to 40 characters, which
// is why the long name ends in "goe".
TEST(HubMethods, PaymentMethodLabels) {
  struct Case {
    const char* given;
    const char* label;
  } cases[] = {{"cash", "Cash"},
               {" CHECK ", "Check"},
               {"Credit", "Card"},
               {"debit", "Card"},
               {"card", "Card"},
               {"Venmo", "Venmo"},
               {"zelle", "Zelle"},
               {"Cash App", "Cash App"},
               {"cash_app", "Cash App"},
               {"CASHAPP", "Cash App"},
               {"other", "Other"},
               {"  Wire transfer ", "Wire transfer"},
               {"A very long payment method name that goes on and on",
                "A very long payment method name that goe"}};
  for (const auto& c : cases) EXPECT_EQ(payment_method_label(c.given), c.label) << c.given;
}

TEST_F(Hub, DuplicateOfAPaidInvoiceIsAFreshDraft) {
  Json src = add("EST-20250301-090000", "paid", "2025-03-01T09:00:00-05:00",
                 Json{{"doc_kind", "invoice"},
                      {"promoted_via", "cut"},
                      {"amount_paid", 100},
                      {"paid_at", "x"},
                      {"voided_at", "y"},
                      {"sent_at", "z"},
                      {"balance_due", 0},
                      {"deposit", 20},
                      {"line_items", {{{"desc", "Labor"}, {"amount", 100}}}},
                      {"project_id", "PRJ-1"}});
  OpReply a = duplicate_invoice(lock_, "EST-20250301-090000");
  // A second copy straight after the first: the two ids must differ even when both are made within
  // the same second.
  OpReply b = duplicate_invoice(lock_, "EST-20250301-090000");
  ASSERT_EQ(a.status, 200);
  const Json& copy = a.body["estimate"];
  EXPECT_NE(copy["id"], src["id"]);
  EXPECT_NE(copy["id"], b.body["estimate"]["id"]);
  EXPECT_EQ(copy["status"], "draft");
  EXPECT_EQ(copy["doc_kind"], "invoice");
  EXPECT_EQ(copy["promoted_via"], "cut");
  // The paid sum is reset to 0 and stays as a key, while the time stamps and the old balance are
  // removed altogether.
  EXPECT_EQ(copy["amount_paid"], 0);
  for (const char* gone : {"paid_at", "voided_at", "sent_at", "balance_due"})
    EXPECT_FALSE(copy.contains(gone)) << gone;
  EXPECT_EQ(copy["line_items"], src["line_items"]);
  EXPECT_EQ(copy["deposit"], 20);
  EXPECT_EQ(copy["project_id"], "PRJ-1");
  EXPECT_NE(copy["created"], src["created"]);
  EXPECT_EQ(a.body["invoice"]["status"], "draft");
  // Each duplicate becomes the current estimate, so the later copy is the one left in place.
  EXPECT_EQ(current_estimate(lock_)["id"], b.body["estimate"]["id"]);
  EXPECT_TRUE(fs::exists(EST_DIR() / (copy["id"].get<std::string>() + ".json")));
  EXPECT_TRUE(fs::exists(EST_DIR() / (copy["id"].get<std::string>() + ".html")));
  // The source is untouched.
  EXPECT_EQ(load_estimate_record(lock_, "EST-20250301-090000")["status"], "paid");
  EXPECT_EQ(duplicate_invoice(lock_, "missing").status, 404);
}

TEST_F(Hub, OpeningForEditing) {
  add("O", "open", "2025-03-01T10:00:00-05:00",
      Json{{"vehicle", "2021 Ford F-150"},
           {"tech", "Old"},
           {"contact", {{"first", "Ana"}, {"last", nullptr}, {"phone", 5550100}, {"id", "c1"}}}});
  // The record's last name is null, and this earlier value shows that a null does not overwrite
  // what the customer state holds. The numeric phone, by contrast, is taken over and turned into
  // text.
  crm_state(lock_).contact.last = "Kept";
  // The given technician replaces the stored one in the reply and in the current estimate only;
  // the file keeps "Old".
  OpReply r = open_invoice_for_editing(lock_, "O", std::string("Sam"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["estimate"]["tech"], "Sam");
  EXPECT_EQ(r.body["customer"]["first"], "Ana");
  EXPECT_EQ(r.body["customer"]["last"], "Kept");
  EXPECT_EQ(r.body["customer"]["phone"], "5550100");
  EXPECT_EQ(r.body["vehicle"], "2021 Ford F-150");
  EXPECT_TRUE(r.body["inspection"].is_null());
  EXPECT_EQ(current_job(lock_).vehicle, "2021 Ford F-150");
  EXPECT_EQ(current_estimate(lock_)["tech"], "Sam");
  // Nothing was written.
  EXPECT_EQ(load_estimate_record(lock_, "O")["tech"], "Old");
  EXPECT_EQ(open_invoice_for_editing(lock_, "none", std::nullopt).status, 404);
}

// Follows the order of a real send: work out the status, store the record, then promote it. Draft,
// open and sent go back to draft first and are promoted to sent; paid, partial and void pass
// through both steps unchanged, so a repeated message cannot reopen them.
TEST_F(Hub, SendingAgainNeverUndoesAPayment) {
  struct Case {
    const char* status;
    const char* before;
    const char* after;
  } cases[] = {{"draft", "draft", "sent"},        {"open", "draft", "sent"},
               {"sent", "draft", "sent"},         {"paid", "paid", "paid"},
               {"partial", "partial", "partial"}, {"void", "void", "void"}};
  for (const auto& c : cases) {
    Json rec = add(std::string("S-") + c.status, c.status, "2025-03-01T10:00:00-05:00",
                   Json{{"amount_paid", 40}});
    EXPECT_EQ(status_before_send(rec), c.before) << c.status;
    rec["status"] = status_before_send(rec);
    rec = persist_estimate(lock_, rec);
    rec = promote_on_customer_message(lock_, rec, "email");
    EXPECT_EQ(rec["status"], c.after) << c.status;
    EXPECT_EQ(rec["amount_paid"], 40) << c.status;
  }
}

TEST(HubUrls, Encoding) {
  EXPECT_EQ(url_encode("EST-2025_01.a~b"), "EST-2025_01.a~b");
  // A slash is encoded too, so the result fits in a single path segment or query value. The é
  // becomes two escapes because its UTF-8 form has two bytes.
  EXPECT_EQ(url_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace vm::testing
