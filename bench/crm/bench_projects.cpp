// Linking a new estimate against 5,000 projects, as the estimate writer does after every cut:
// the scoring pass over every project (no project matches, the common case), and a link to
// the last project by VIN with the write of projects.json and inspections.json that follows.
// The estimate store itself belongs to the estimates room and is left out (the record is
// handed back as stored).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"
#include "crm/crm_state.h"
#include "crm/job_linking.h"
#include "crm/project_ops.h"

namespace {

namespace fs = std::filesystem;
// The benchmark that links by VIN has this count built into it: its VIN ends in 004999, the index
// of the last project. Change the two together.
constexpr int PROJECTS = 5000;

// MAKES and MODELS are read with the same index, i % 7, so both need seven entries in matching
// order.
const char* MAKES[] = {"Ford", "Toyota", "Honda", "Tesla", "Chevrolet", "BMW", "Subaru"};
const char* MODELS[] = {"F-150", "Tacoma", "Civic", "Model 3", "Silverado", "X5", "Outback"};

// Builds project i with every varying field derived from i, so runs are repeatable. For i = 4999
// the id ends in 1387 (hex), the VIN is 1HGBH41JXMN004999, and k = 1 with year 2014 makes it a
// Toyota Tacoma.
vm::Json project(int i) {
  const int k = i % 7;
  // Three ids that differ in the month: project 12 gets EST-20250101-000012, then 0201 and 0301.
  // None can equal an id from estimate(), which carries 20250601.
  vm::Json ids = vm::Json::array();
  for (int e = 0; e < 3; ++e) ids.push_back(fmt::format("EST-2025{:02d}01-{:06d}", 1 + e, i));
  return {{"id", fmt::format("PRJ-20250301-140509-{:04X}", i)},
          {"created", "2025-03-01T14:05:09-05:00"},
          {"updated", "2025-03-01T14:05:09-05:00"},
          {"status", "draft"},
          {"customer",
           {{"first", fmt::format("Given{}", i)},
            {"last", fmt::format("Family{}", i)},
            {"email", fmt::format("customer{}@example.com", i)},
            {"phone", fmt::format("(555) {:03d}-{:04d}", i % 1000, i)},
            {"vin", fmt::format("1HGBH41JXMN{:06d}", i)}}},
          {"vehicle", {{"year", std::to_string(2010 + i % 15)}, {"make", MAKES[k]}, {"model", MODELS[k]}}},
          {"package", {{"id", "p"}, {"name", "Full"}, {"items", vm::Json::array()}}},
          {"technology", "carbon"},
          {"total", 300.0},
          {"notes", ""},
          {"approval_token", ""},
          {"portal_token", ""},
          {"portal_url", ""},
          {"email_notify_on_status", true},
          {"progress", {{"stage", "In Bay"}, {"percent", 70}, {"note", ""}, {"updated", "2025-03-01T14:05:09-05:00"}}},
          {"inspection", {{"status", "Inspected"}, {"damage_notes", "chip"}, {"photos", vm::Json::array()}, {"updated", "2025-03-01T14:05:09-05:00"}}},
          {"estimate_ids", ids},
          {"tech", ""},
          {"tech_id", ""}};
}

// The VIN goes into both the contact and the vehicle, as the caller's choice of which project to
// aim at. The make is not in MAKES, and the empty project_id leaves the record unlinked on entry.
vm::Json estimate(int n, const std::string& vin) {
  return {{"id", fmt::format("EST-20250601-{:06d}", n)},
          {"customer", "Walk In"},
          {"contact", {{"first", "Walk"}, {"last", "In"}, {"email", "walkin@example.org"},
                       {"phone", "555 000 0000"}, {"vin", vin}}},
          {"vehicle", "2021 Rivian R1T"},
          {"vehicle_info", {{"year", "2021"}, {"make", "Rivian"}, {"model", "R1T"}, {"vin", vin}}},
          {"project_id", ""},
          {"inspection_id", ""}};
}

// Google Benchmark may call a benchmark function several times, so this refills the state each
// time while the folder is kept. The reset has to come before the fill, because the loop only
// appends.
void shop(const vm::StateLock& lock) {
  struct Folder {
    fs::path dir;
    // Runs at program exit, as the folder is static. The error_code overload keeps a failed
    // removal from throwing out of a destructor.
    ~Folder() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  };
  static Folder folder{[] {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vellumark-bench-projects-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    fs::create_directories(d / "data");
    return d;
  }()};
  vm::Paths p;
  p.root = folder.dir;
  p.static_dir = folder.dir / "static";
  p.output = folder.dir / "data";
  vm::set_paths(p);
  vm::reset_state(lock);
  vm::Json& list = vm::crm_state(lock).projects;
  for (int i = 0; i < PROJECTS; ++i) list.push_back(project(i));
  vm::ProjectEstimateOps ops;
  ops.load = [](const vm::StateLock&, const std::string&) { return vm::Json(); };
  ops.persist = [](const vm::StateLock&, vm::Json rec) { return rec; };
  ops.current = [](const vm::StateLock&) { return vm::Json(); };
  ops.index_ids = [](const vm::StateLock&) { return std::vector<std::string>{}; };
  ops.summary = [](const vm::Json& rec) { return rec; };
  vm::set_project_estimate_ops(ops);
}

void score_all_no_match(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  // No project carries this VIN, since project() starts every one with 1HGBH41JXMN.
  const vm::Json rec = estimate(1, "7FCTGAAL0NN000001");
  for (auto _ : state) benchmark::DoNotOptimize(vm::link_new_estimate(lock, rec));
  state.counters["projects"] = PROJECTS;
}
BENCHMARK(score_all_no_match)->Unit(benchmark::kMillisecond);

void link_to_last_project(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  shop(lock);
  int n = 0;
  for (auto _ : state) {
    // Each pass gets its own estimate id through n++. The VIN is in lower case while project()
    // stores upper case, so the link by VIN depends on a comparison that ignores case.
    vm::Json linked = vm::link_new_estimate(lock, estimate(n++, "1hgbh41jxmn004999"));
    benchmark::DoNotOptimize(linked);
  }
  // This file_size overload throws when the file is missing, so it must follow the loop that
  // writes projects.json.
  state.counters["projects_kb"] =
      static_cast<double>(fs::file_size(vm::data_file("projects.json"))) / 1024.0;
}
// A fixed count gives every run the same number of estimates linked to the one project, which
// keeps times and file sizes comparable.
BENCHMARK(link_to_last_project)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
