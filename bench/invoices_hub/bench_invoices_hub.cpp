// The invoices hub, the customer document and the invoice workbook at shop scale: 10,000
// records. The hub's list and searches are timed end to end over HTTP (goal: under 50 ms a
// query), the document and the workbook in process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/run.h"
#include "app_shell/settings_store.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"
#include "invoices/branding.h"
#include "invoices/document.h"
#include "invoices/estimate_store.h"
#include "invoices/export.h"
#include "invoices/hub.h"

namespace {

namespace fs = std::filesystem;
constexpr int RECORDS = 10000;

// The records' folder, made once and removed when the benchmarks end.
struct BenchFolder {
  fs::path dir;
  ~BenchFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

fs::path bench_dir() {
  static BenchFolder folder;
  static fs::path dir = [] {
    char tmpl[] = "/tmp/vellumark-bench-hub-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    folder.dir = d;
    fs::create_directories(d / "data" / "estimates");
    fs::create_directories(d / "root");
    const char* statuses[] = {"draft", "open", "sent", "paid", "partial", "void"};
    for (int i = 0; i < RECORDS; ++i) {
      std::string id = fmt::format("EST-2025{:02d}{:02d}-{:06d}", 1 + i % 12, 1 + i % 28, i);
      vm::Json rec = {
          {"id", id},
          {"status", statuses[i % 6]},
          {"doc_kind", i % 6 ? "invoice" : "estimate"},
          {"created",
           fmt::format("2025-{:02d}-{:02d}T09:{:02d}:00-05:00", 1 + i % 12, 1 + i % 28, i % 60)},
          {"tech", "Sam"},
          {"customer", fmt::format("Customer {}", i)},
          {"contact",
           {{"first", "Customer"},
            {"last", std::to_string(i)},
            {"email", fmt::format("c{}@example.com", i)},
            {"phone", "555-0100"},
            {"vin", ""}}},
          {"vehicle", "2021 Ford F-150"},
          {"film", "Geoshield Apex Ultra 5%"},
          {"pieces", {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP", fmt::format("PIECE-{}", i)}},
          {"line_items",
           {{{"desc", "Geoshield Apex Ultra 5% \u2014 2.50 ft on ROLL-001"}, {"amount", 20.0}},
            {{"desc", "Install labor"}, {"amount", 75.0}}}},
          {"subtotal", 95.0},
          {"discount", 0},
          {"tax_amount", 0},
          {"total", 95.0},
          {"amount_paid", i % 6 == 4 ? 40.0 : 0.0},
          {"notes", "Roll remaining 42 ft\nCall first"}};
      vm::atomic_write(d / "data" / "estimates" / (id + ".json"), vm::dump_store(rec));
    }
    setenv("VELLUMARK_ROOT", (d / "root").c_str(), 1);
    setenv("VELLUMARK_DATA_DIR", (d / "data").c_str(), 1);
    setenv("VELLUMARK_HEADLESS", "1", 1);
    return d;
  }();
  return dir;
}

vm::RunningServer* server() {
  static std::unique_ptr<vm::RunningServer> app = [] {
    bench_dir();
    return vm::start_app(0);
  }();
  return app.get();
}

void http_query(benchmark::State& state, const std::string& path, bool warm = true) {
  vm::RunningServer* app = server();
  if (!app) {
    state.SkipWithError("no server");
    return;
  }
  httplib::Client c("127.0.0.1", app->port);
  c.set_read_timeout(60, 0);
  if (warm) c.Get(path);  // the first deep search reads every record file once
  size_t bytes = 0;
  for (auto _ : state) {
    auto res = c.Get(path);
    if (!res || res->status != 200) {
      state.SkipWithError("query failed");
      break;
    }
    bytes = res->body.size();
  }
  state.counters["reply_kB"] = static_cast<double>(bytes) / 1000.0;
}

// The list of every row in process, query and reply text, as the route makes it.
void BM_HubListAllInProcess10k(benchmark::State& state) {
  server();
  for (auto _ : state) {
    std::string text =
        vm::with_state([](const vm::StateLock& l) { return vm::list_invoices_reply_text(l, {}); });
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HubListAllInProcess10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The hub's own query: the first page of 200 rows, the count and total of all.
void BM_HubFirstPage10k(benchmark::State& s) { http_query(s, "/api/invoices?limit=200"); }
BENCHMARK(BM_HubFirstPage10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// Every row (several megabytes of reply).
void BM_HubListAll10k(benchmark::State& s) { http_query(s, "/api/invoices"); }
BENCHMARK(BM_HubListAll10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first deep search after start-up: every record file read once.
void BM_HubSearchRecordsCold10k(benchmark::State& s) {
  http_query(s, "/api/invoices?q=piece-1234&limit=200", false);
}
BENCHMARK(BM_HubSearchRecordsCold10k)->Unit(benchmark::kMillisecond)->Iterations(1);

// Filters only: the sent invoices overdue by 30 days.
void BM_HubFilterOverdue10k(benchmark::State& s) {
  http_query(s, "/api/invoices?status=sent&overdue=1&limit=200");
}
BENCHMARK(BM_HubFilterOverdue10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// A search matching one row's own text.
void BM_HubSearchRow10k(benchmark::State& s) {
  http_query(s, "/api/invoices?q=customer%209999&limit=200");
}
BENCHMARK(BM_HubSearchRow10k)->Unit(benchmark::kMillisecond)->Iterations(20);

// A search that only the full records answer (a piece name): every record's search text is
// consulted; after the first query they come from the cache, checked against each file.
void BM_HubSearchRecords10k(benchmark::State& s) {
  http_query(s, "/api/invoices?q=piece-4242&limit=200");
}
BENCHMARK(BM_HubSearchRecords10k)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RenderOneDocument(benchmark::State& state) {
  server();
  vm::Json rec = vm::with_state([](const vm::StateLock& l) {
    vm::shop_settings(l).set("shop_name", "Sunline Tint & Wrap");
    vm::shop_settings(l).set("payment_link", "pay.sunline.example/invoice");
    // A 300 KB logo: the document carries it as a data URL.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300000, 'p');
    fs::create_directories(vm::BRAND_DIR());
    vm::atomic_write(vm::BRAND_DIR() / "logo.png", png);
    return vm::load_estimate_record(l, "EST-20250101-000000");
  });
  size_t size = 0;
  for (auto _ : state) {
    std::string html =
        vm::with_state([&](const vm::StateLock& l) { return vm::estimate_html(l, rec); });
    size = html.size();
    benchmark::DoNotOptimize(html);
  }
  state.counters["page_kB"] = static_cast<double>(size) / 1000.0;
}
BENCHMARK(BM_RenderOneDocument)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_InvoicesWorkbook10k(benchmark::State& state) {
  server();
  size_t size = 0;
  for (auto _ : state) {
    vm::ExportBytes b = vm::with_state([](const vm::StateLock& l) {
      return vm::build_invoices_xlsx_bytes(l, vm::ExportFilters{});
    });
    size = b.bytes.size();
    benchmark::DoNotOptimize(b);
  }
  state.counters["xlsx_kB"] = static_cast<double>(size) / 1000.0;
}
BENCHMARK(BM_InvoicesWorkbook10k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
