// The index's rows in memory and its writers: the typed rows give the bytes that the JSON
// writers give for the same rows; rows of another shape are written back as read; a rebuild
// that reads the files several at a time keeps the folder's order for equal times.
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "invoices/invoice_index.h"
#include "invoices/invoices_state.h"
#include "invoices_fixture.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Checks that the index can be written straight from typed rows without changing a byte compared
// with building the JSON first. Records pass through invoice_row() into typed rows, and both the
// file text and the reply text are compared with the generic dump of the same data. Rows read from
// a file that do not fit the typed shape must survive a load and a save as they were. The last
// test compares a rebuild from the record files with the order in which the folder lists them.
class IndexWriter : public InvoicesFixture {};

// Each record strains a different part of the conversion: escapes, control characters and
// multi-byte text, blanks around an id, numbers where text is usual and text where a number is
// usual, a contact that is no object, and totals that are awkward to round or print, such as
// 10.005, 1e-05 and 1e16.
std::vector<Json> tricky_records() {
  return {
      Json{{"id", "EST-20250301-090509"},
           {"status", " EMAILED "},
           {"created", "2025-03-01T09:05:09-05:00"},
           {"customer", "Zo\xc3\xab \xe2\x80\x94 \"Q\" \\ back\nslash\ttab \xf0\x9f\x98\x80"},
           {"contact", {{"email", "a/b@x"}, {"phone", "\x01"}, {"vin", ""}}},
           {"vehicle_info", {{"year", 2021}, {"make", "Kia"}, {"vin", "VIN\xc3\xa9"}}},
           {"total", 10.005},
           {"inspection", {{"status", "Inspected"}, {"photo_count", "3"}}}},
      Json{{"id", " EST-2 "},
           {"total", 1e-05},
           {"vehicle", "2021 Ford F-150"},
           {"tech", 7},
           {"project_id", "P"}},
      Json{{"id", "EST-3"}, {"total", 1e16}, {"created", 20250301}, {"contact", "not a contact"}},
      Json{{"id", "EST-4"}, {"total", 95}, {"film", "Geoshield 5%"}, {"doc_kind", "Invoice"}},
      Json{{"id", "EST-5"}, {"total", "12.5"}, {"updated", "u"}, {"due_date", "2025-07-01"}},
      Json{{"id", "EST-6"}, {"total", -2.675}, {"inspection", {{"photo_count", 2.9}}}},
  };
}

TEST_F(IndexWriter, TypedRowsWriteWhatTheJsonWritersWrite) {
  InvoiceRows rows;
  for (const Json& rec : tricky_records()) {
    std::optional<InvoiceRow> row = invoice_row(rec);
    ASSERT_TRUE(row) << rec.dump();
    rows.push_back(std::move(*row));
  }
  // The fallbacks show here: the status " EMAILED " becomes sent, updated takes the creation time,
  // the empty contact vin gives way to the one in vehicle_info, the year turns into text and the
  // photo count "3" into a number. The total 10.005 is rounded to 10.01.
  EXPECT_EQ(rows[0].to_json(), (Json{{"id", "EST-20250301-090509"},
                                     {"status", "sent"},
                                     {"doc_kind", "invoice"},
                                     {"created", "2025-03-01T09:05:09-05:00"},
                                     {"updated", "2025-03-01T09:05:09-05:00"},
                                     {"due_date", ""},
                                     {"customer", tricky_records()[0]["customer"]},
                                     {"email", "a/b@x"},
                                     {"phone", "\x01"},
                                     {"vin", "VIN\xc3\xa9"},
                                     {"vehicle", ""},
                                     {"year", "2021"},
                                     {"make", "Kia"},
                                     {"model", ""},
                                     {"total", 10.01},
                                     {"tech", ""},
                                     {"film", ""},
                                     {"project_id", ""},
                                     {"inspection_status", "Inspected"},
                                     {"inspection_photos", 3},
                                     {"has_inspection", true}}));
  // A count of 2.9 is cut to 2, not rounded up.
  EXPECT_EQ(rows[5].inspection_photos, 2);
  const std::string stamp = "2025-03-01T09:05:09-05:00";
  // The empty set is included because an empty list has to be printed in the same form too.
  for (const InvoiceRows& set : {rows, InvoiceRows{}}) {
    Json file = {{"version", 1}, {"updated", stamp}, {"invoices", invoice_rows_json(set)}};
    // The time stamp is passed in, so both texts carry the same one and can be compared byte for
    // byte.
    EXPECT_EQ(invoice_index_text(set, stamp), dump_store(file));
    EXPECT_EQ(invoice_rows_reply_text(set), dump_reply(invoice_rows_json(set)));
  }
  // A blank id or a value that is no object yields no row.
  EXPECT_FALSE(invoice_row(Json{{"id", "  "}}));
  EXPECT_FALSE(invoice_row(Json::array({1})));
}

TEST_F(IndexWriter, RowsOfAnotherShapeAreWrittenBackAsRead) {
  Json typed = invoice_row(tricky_records()[0]).value().to_json();
  Json int_total = typed;
  int_total["id"] = "EST-int";
  int_total["total"] = 95;  // a hand-edited whole number stays one
  Json reordered = Json::object();
  // Walks the keys from last to first, so the row has the usual content in an unusual key order.
  for (auto it = typed.rbegin(); it != typed.rend(); ++it) reordered[it.key()] = it.value();
  reordered["id"] = "EST-reordered";
  Json extra = typed;
  extra["id"] = "EST-extra";
  extra["shop_note"] = {{"a", Json::array({1, 2.5, "\xc3\xa9"})}};
  // Of these eight entries the 5, the null and the one with an empty id are dropped on loading,
  // which leaves the five expected below.
  Json file = {{"version", 1},
               {"updated", "x"},
               {"invoices", Json::array({typed, int_total, 5, nullptr, Json{{"id", ""}}, reordered,
                                         Json{{"id", 7}, {"created", 3}}, extra})}};
  atomic_write(tmp_ / "estimates" / "index.json", dump_store(file));
  ASSERT_EQ(load_invoice_index(lock_, false).size(), 5u);
  save_invoice_index(lock_);

  Json saved = parse_json(*read_file(tmp_ / "estimates" / "index.json")).value();
  Json want = file;
  // The save sets its own time, so that one field is taken from the result before the comparison.
  want["updated"] = saved["updated"];
  want["invoices"] =
      Json::array({typed, int_total, reordered, Json{{"id", 7}, {"created", 3}}, extra});
  // Newest first by `created` as text: "2025-..." before "3" and the rows without one.
  std::stable_sort(
      want["invoices"].begin(), want["invoices"].end(), [](const Json& a, const Json& b) {
        // The comparison is on text, descending, and the sort is stable, so rows with the same
        // time keep their order from the file. The numeric 3 is compared as "3", which is greater
        // than any text starting with "2025".
        return as_text(a.value("created", Json())) > as_text(b.value("created", Json()));
      });
  EXPECT_EQ(*read_file(tmp_ / "estimates" / "index.json"), dump_store(want));
}

TEST_F(IndexWriter, ARebuildKeepsTheFolderOrderForEqualTimes) {
  for (int i = 0; i < 300; ++i) {
    std::string id = "EST-20250301-" + std::to_string(100000 + i);
    // Every third record gets the later date, which makes 100 newer and 200 older ones with many
    // equal times.
    Json rec = {{"id", id},
                {"status", "open"},
                {"tech", ""},
                {"created", i % 3 ? "2025-03-01T09:00:00-05:00" : "2025-03-02T09:00:00-05:00"}};
    // Written directly as files, so the rows can come only from the rebuild reading the folder.
    atomic_write(tmp_ / "estimates" / (id + ".json"), dump_store(rec));
  }
  std::vector<std::string> newer, older;
  // Takes the folder's own order as the expectation, since the standard does not specify one. Each
  // file found is parsed as a record, so the folder must hold nothing else at this point, which is
  // why this runs before the rebuild.
  for (const auto& e : fs::directory_iterator(tmp_ / "estimates")) {
    Json rec = parse_json(*read_file(e.path())).value();
    (rec["created"] == "2025-03-02T09:00:00-05:00" ? newer : older).push_back(rec["id"]);
  }
  // The newer group goes first, each group still in folder order.
  newer.insert(newer.end(), older.begin(), older.end());
  const InvoiceRows& rows = rebuild_invoice_index(lock_);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, newer);
}

}  // namespace
}  // namespace vm::testing
