// The customer list at shop scale: 5,000 customers, each with a vehicle or two and three jobs.
// The search (goal: under 5 ms a query in-process), the first search after a change (it builds
// the search text again), the same search with the reply the route writes, and the estimate
// writer's job hook (a full scan to the last customer, and the write of customers.json that
// follows every change).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"
#include "crm/crm_state.h"
#include "crm/customers.h"

namespace {

namespace fs = std::filesystem;
constexpr int CUSTOMERS = 5000;

const char* MAKES[] = {"Ford", "Toyota", "Honda", "Tesla", "Chevrolet", "BMW", "Subaru"};
const char* MODELS[] = {"F-150", "Tacoma", "Civic", "Model 3", "Silverado", "X5", "Outback"};

vm::Json customer(int i) {
  vm::Json vehicles = vm::Json::array();
  for (int v = 0; v < 1 + i % 2; ++v) {
    int k = (i + v) % 7;
    vehicles.push_back(
        {{"year", std::to_string(2010 + (i + v) % 15)},
         {"make", MAKES[k]},
         {"model", MODELS[k]},
         {"vin", fmt::format("1HGBH41JXMN{:06d}", i * 2 + v)},
         {"label", fmt::format("{} {} {}", 2010 + (i + v) % 15, MAKES[k], MODELS[k])},
         {"updated", "2025-03-01T09:05:09-05:00"}});
  }
  vm::Json jobs = vm::Json::array();
  for (int j = 0; j < 3; ++j)
    jobs.push_back({{"id", fmt::format("EST-2025{:02d}{:02d}-{:06d}", 1 + j, 1 + i % 28, i)},
                    {"created", "2025-03-01T09:05:09-05:00"},
                    {"status", "open"},
                    {"vehicle", vehicles[0]["label"]},
                    {"vin", vehicles[0]["vin"]},
                    {"film", "Geoshield Apex Ultra 5%"},
                    {"pieces", {"LEFT FRONT ROLLUP"}},
                    {"used_ft", 2.5},
                    {"total", 95.0},
                    {"estimate_id", "x"}});
  return {{"id", fmt::format("{:012x}", 0xa00000000000ULL + i)},
          {"first", fmt::format("Given{}", i)},
          {"last", fmt::format("Family{}", i)},
          {"business", i % 7 == 0 ? fmt::format("Fleet {} LLC", i) : ""},
          {"email", fmt::format("customer{}@example.com", i)},
          {"phone", fmt::format("(555) {:03d}-{:04d}", i % 1000, i)},
          {"address", fmt::format("{} Main Street, Springfield", i)},
          {"vin", vehicles[0]["vin"]},
          {"notes", ""},
          {"discount_percent", nullptr},
          {"discount_amount", nullptr},
          {"vehicles", vehicles},
          {"jobs", jobs},
          {"created", "2025-03-01T14:05:09+00:00"}};
}

// A shop folder with the 5,000 customers in memory (and the lock held by the caller).
void shop(const vm::StateLock& lock) {
  // Made once and removed when the benchmarks end.
  struct Folder {
    fs::path dir;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  };
  static Folder folder{[] {
    char tmpl[] = "/tmp/vellumark-bench-crm-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    fs::create_directories(d / "data");
    return d;
  }()};
  const fs::path& dir = folder.dir;
  vm::Paths p;
  p.root = dir;
  p.static_dir = dir / "static";
  p.output = dir / "data";
  vm::set_paths(p);
  vm::reset_state(lock);
  vm::Json& list = vm::crm_state(lock).customers;
  for (int i = 0; i < CUSTOMERS; ++i) list.push_back(customer(i));
}

void search(benchmark::State& state, const char* q) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  size_t found = 0;
  for (auto _ : state) {
    auto hits = vm::crm_search(lock, q);
    found = hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["customers"] = CUSTOMERS;
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(search, no_match, "nobody-by-this-name")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, model_f150, "f-150")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, phone_digits, "555) 123")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, one_email, "customer4999@")->Unit(benchmark::kMillisecond);

// The first search after a change of the list, which builds the search text again.
void search_after_change(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  for (auto _ : state) {
    ++vm::crm_state(lock).customers_revision;
    benchmark::DoNotOptimize(vm::crm_search(lock, "f-150").data());
  }
}
BENCHMARK(search_after_change)->Unit(benchmark::kMillisecond);

// The route's work for a query: the search, the copied records and the one-line reply.
void search_reply(benchmark::State& state, const char* q) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  size_t bytes = 0;
  for (auto _ : state) {
    vm::Json out = vm::Json::array();
    for (const vm::Json* c : vm::crm_search(lock, q)) out.push_back(*c);
    std::string body = vm::dump_reply(vm::Json{{"ok", true}, {"customers", out}});
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(search_reply, model_f150, "f-150")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_reply, whole_list, "")->Unit(benchmark::kMillisecond);

// The hook as the estimate writer calls it: the contact matches only the last customer (by its
// phone), so the scan passes all 5,000; then customers.json (about the size below) is written.
void job_hook(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  int n = 0;
  for (auto _ : state) {
    vm::Json rec = {{"id", fmt::format("EST-20250601-{:06d}", n++)},
                    {"status", "draft"},
                    {"created", "2025-06-01T09:05:09-05:00"},
                    {"contact",
                     {{"first", ""},
                      {"last", ""},
                      {"business", ""},
                      {"email", ""},
                      {"phone", "555.999.4999"},
                      {"address", ""},
                      {"vin", ""}}},
                    {"vehicle", "2021 Ford F-150"},
                    {"vehicle_info", {{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}}},
                    {"pieces", {"LEFT FRONT ROLLUP"}},
                    {"film", "Geoshield Apex Ultra 5%"},
                    {"used_ft", 2.5},
                    {"total", 95.0}};
    vm::upsert_crm_from_job(lock, rec);
  }
  state.counters["file_kb"] =
      static_cast<double>(fs::file_size(vm::data_file("customers.json"))) / 1024.0;
}
BENCHMARK(job_hook)->Unit(benchmark::kMillisecond)->Iterations(20);

// The scan alone: a contact that matches nobody and has no identity is refused before the
// scan, so use the matcher directly.
void match_last(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  vm::Json contact = {{"phone", "555.999.4999"}};
  for (auto _ : state) benchmark::DoNotOptimize(vm::match_customer(lock, contact));
}
BENCHMARK(match_last)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
