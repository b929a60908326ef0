// The record routes through HTTP, and the start-up steps that load the index and the current
// estimate.
#include "api_harness.h"

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

Json record(const std::string& id, const std::string& created) {
  return Json{{"id", id}, {"status", "open"}, {"doc_kind", "invoice"}, {"created", created},
              {"customer", "Ana <b>Diaz</b>"},
              {"line_items", {{{"desc", "Install labor"}, {"amount", 75.0}}}}, {"total", 75.0}};
}

class InvoicesApi : public ApiTest {
 protected:
  void prepare() override {
    write_text(data_ / "estimates" / "EST-20250101-090000.json",
               dump_store(record("EST-20250101-090000", "2025-01-01T09:00:00+00:00")));
    write_text(data_ / "estimates" / "EST-20250301-090000.json",
               dump_store(record("EST-20250301-090000", "2025-03-01T09:00:00+00:00")));
    write_text(data_ / "estimates" / "index.json", "\"x\"");
  }
};

TEST_F(InvoicesApi, StartUpRebuildsTheIndexAndMakesTheNewestCurrent) {
  Json index = parse_json(read_text(data_ / "estimates" / "index.json")).value();
  ASSERT_EQ(index["invoices"].size(), 2u);
  EXPECT_EQ(index["invoices"][0]["id"], "EST-20250301-090000");
  HttpResult latest = get("/api/estimate/latest");
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.content_type, "text/html; charset=utf-8");
  EXPECT_NE(latest.body.find("EST-20250301-090000"), std::string::npos);
  // Customer text is escaped and the page may run no script.
  EXPECT_NE(latest.body.find("Ana &lt;b&gt;Diaz&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(latest.body.find("Content-Security-Policy"), std::string::npos);
  EXPECT_EQ(read_text(data_ / "estimates" / "EST-20250301-090000.html"), latest.body);
}

TEST_F(InvoicesApi, DeletingTheCurrentEstimateMakesLatestNotFound) {
  HttpResult del = post("/api/invoices/delete", Json{{"estimate_id", "EST-20250301-090000"}});
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.json()["deleted"], "EST-20250301-090000");
  EXPECT_EQ(get("/api/estimate/latest").status, 404);
  EXPECT_EQ(post("/api/estimate/save", Json{{"notes", "x"}}).json()["error"], "No estimate yet.");
  // Saving with an id makes that record current again.
  HttpResult save = post("/api/estimate/save", Json{{"id", "EST-20250101-090000"}, {"notes", "hi"}});
  ASSERT_EQ(save.status, 200);
  EXPECT_EQ(save.json()["estimate"]["notes"], "hi");
  EXPECT_EQ(get("/api/estimate/latest").status, 200);
}

TEST_F(InvoicesApi, StatusRebuildAndTheirRefusals) {
  HttpResult st = post("/api/invoices/status", Json{{"id", " EST-20250101-090000 "}, {"status", "void"}});
  ASSERT_EQ(st.status, 200);
  EXPECT_EQ(st.json()["invoice"]["status"], "void");
  EXPECT_FALSE(st.json()["estimate"]["voided_at"].get<std::string>().empty());
  HttpResult missing = post("/api/invoices/status", Json{{"id", "EST-0"}, {"status", "paid"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"ok\": false, \"error\": \"Invoice not found.\"}");
  EXPECT_EQ(post("/api/invoices/delete", Json::object()).status, 400);
  // A blank id gives way to estimate_id.
  HttpResult alt = post("/api/invoices/delete", Json{{"id", ""}, {"estimate_id", "EST-0"}});
  EXPECT_EQ(alt.status, 200);
  EXPECT_EQ(alt.body, "{\"ok\": true, \"deleted\": \"EST-0\", \"missing_record\": true}");
  HttpResult rebuilt = post("/api/invoices/rebuild", Json::object());
  EXPECT_EQ(rebuilt.json()["count"], 2);
  EXPECT_EQ(rebuilt.json()["invoices"][1]["status"], "void");
}

}  // namespace
}  // namespace vm::testing

namespace vm::testing {
namespace {

// A program stopped between a record file and its index row: the next start brings the index
// up to date (a changed record, a record the index never listed, a row whose file is gone).
TEST_F(InvoicesApi, StartUpCatchesTheIndexUpWithRecordsWrittenAfterIt) {
  stop();
  const fs::path dir = data_ / "estimates";
  Json changed = record("EST-20250101-090000", "2025-01-01T09:00:00+00:00");
  changed["status"] = "paid";
  changed["total"] = 90.0;
  write_text(dir / "EST-20250101-090000.json", dump_store(changed));
  write_text(dir / "EST-20250401-090000.json",
             dump_store(record("EST-20250401-090000", "2025-04-01T09:00:00+00:00")));
  fs::remove(dir / "EST-20250301-090000.json");
  start();
  Json rows = parse_json(read_text(dir / "index.json")).value()["invoices"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["id"], "EST-20250401-090000");
  EXPECT_EQ(rows[1]["id"], "EST-20250101-090000");
  EXPECT_EQ(rows[1]["status"], "paid");
  EXPECT_EQ(rows[1]["total"], 90.0);
  EXPECT_EQ(get("/api/invoices").json()["invoices"].size(), 2u);
}

}  // namespace
}  // namespace vm::testing
