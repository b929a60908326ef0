/*
 * Picks the resource and data folders, then fills the state from the data folder in a fixed order.
 * fix_folders() must run first, because its set_paths() supplies the paths() that the seeding code
 * reads. load_samples() calls load_persistent(), which seeds demo files before any start-up phase
 * runs, loads the settings and runs the phases that follow them; the catalog and kit phases come
 * last. One state lock is passed through the whole load.
 */
#include "app/startup.h"

#include "app_shell/settings_store.h"
#include "app_shell/startup_steps.h"
#include "app_shell/state.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"

#include <unistd.h>

#include <cstdlib>

namespace vm {
namespace {

// An unset variable and one set to nothing both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Where the /proc link cannot be read, the working directory stands in for the executable's
// folder.
fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// The source tree's resources folder above the executable, for a development run.
fs::path find_dev_root() {
  // From /src/build this tries /src/build/resources, /src/resources and then /resources.
  for (fs::path dir = executable_dir(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "resources" / "static" / "index.html")) return dir / "resources";
    // The parent of "/" is "/" itself, so without this test the walk would not end.
    if (dir == dir.parent_path()) break;
  }
  return fs::current_path() / "resources";
}

// Only an array with at least one element gives true; an object counts as empty however full it
// is.
bool json_file_nonempty_array(const fs::path& p) {
  Json v = _load_json(p, Json::array());
  return v.is_array() && !v.empty();
}

}  // namespace

// A root from the environment wins over an installed tree, and that over the source tree. Only the
// installed tree clears development, which then decides where the data goes unless
// VELLUMARK_DATA_DIR names a folder.
void fix_folders() {
  Paths p;
  std::string root = env("VELLUMARK_ROOT");
  // A program in /usr/bin looks in /usr/share/vellumark.
  fs::path installed = executable_dir().parent_path() / "share" / "vellumark";
  if (!root.empty()) {
    p.root = fs::absolute(root);
    p.development = true;
  } else if (fs::exists(installed / "static" / "index.html")) {
    p.root = installed;
    p.development = false;
  } else {
    p.root = find_dev_root();
    p.development = true;
  }
  p.static_dir = p.root / "static";
  std::string data = env("VELLUMARK_DATA_DIR");
  std::string plat = platform_name();
  if (!data.empty()) {
    p.output = fs::absolute(data);
    fs::create_directories(p.output);
  } else if (p.development) {
    p.output = p.root / "output";
    fs::create_directory(p.output);  // its parent must exist
  } else if (plat == "Windows") {
    std::string base = env("LOCALAPPDATA");
    p.output = (base.empty() ? fs::path(env("HOME")) / "AppData" / "Local" : fs::path(base)) /
               "Vellumark";
    fs::create_directories(p.output);
  } else if (plat == "Mac") {
    p.output = fs::path(env("HOME")) / "Library" / "Application Support" / "Vellumark-Desk";
    fs::create_directories(p.output);
  } else {
    // With XDG_DATA_HOME unset and HOME=/home/shop the folder is
    // /home/shop/.local/share/Vellumark.
    std::string xdg = env("XDG_DATA_HOME");
    p.output = (xdg.empty() ? fs::path(env("HOME")) / ".local" / "share" : fs::path(xdg)) /
               "Vellumark";
    fs::create_directories(p.output);
  }
  fs::create_directories(p.output / "estimates");
  for (const fs::path& dir : {p.output, p.output / "estimates"}) remove_temp_files(dir);
  set_paths(std::move(p));
}

fs::path _demo_seed_dir() { return paths().root / "demo_seed"; }

bool _shop_data_is_empty() {
  const fs::path& out = paths().output;
  if (json_file_nonempty_array(out / "customers.json")) return false;
  if (json_file_nonempty_array(out / "inspections.json")) return false;
  if (json_file_nonempty_array(out / "projects.json")) return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out / "estimates", ec)) {
    // An index.json alone is not shop data.
    if (e.path().extension() == ".json" && e.path().filename() != "index.json") return false;
  }
  return true;
}

bool seed_demo_if_empty() {
  const fs::path& out = paths().output;
  std::error_code ec;
  // The marker outlives the data: a shop that later deletes all its records is not seeded again.
  if (fs::exists(out / ".demo_seed_applied", ec)) return false;
  if (!_shop_data_is_empty()) return false;
  fs::path seed = _demo_seed_dir();
  if (!fs::is_directory(seed, ec)) return false;
  // Any failure ends in a log line and false, so start-up goes on without the demo.
  try {
    auto copy_text = [](const fs::path& from, const fs::path& to) {
      // A folder opens and reads as empty text: only a regular file is a seed file.
      auto bytes = fs::is_regular_file(from) ? read_file(from) : std::nullopt;
      if (!bytes) throw std::runtime_error("cannot read " + from.string());
      atomic_write(to, *bytes);
    };
    // A customers.json holding [] passes the emptiness test above, yet it is kept and not
    // overwritten.
    if (fs::exists(seed / "customers.json") && !fs::exists(out / "customers.json"))
      copy_text(seed / "customers.json", out / "customers.json");
    fs::path seed_est = seed / "estimates";
    if (fs::is_directory(seed_est)) {
      bool any_json = false;
      for (const auto& e : fs::directory_iterator(out / "estimates"))
        if (e.path().extension() == ".json") any_json = true;
      // Other estimates were ruled out above, so any_json can come only from an index.json, which
      // is enough to keep the seed estimates out.
      if (!any_json) {
        for (const auto& e : fs::directory_iterator(seed_est)) {
          const fs::path& f = e.path();
          if (f.extension() != ".json" || f.filename() == "index.json") continue;
          fs::path target = out / "estimates" / f.filename();
          if (!fs::exists(target)) copy_text(f, target);
        }
      }
    }
    for (const char* name : {"inspections.json", "projects.json"}) {
      if (fs::exists(seed / name) && !fs::exists(out / name)) copy_text(seed / name, out / name);
    }
    // Written last, so the marker appears only after the copying before it finished without an
    // exception.
    atomic_write(out / ".demo_seed_applied",
                 "demo_seed applied once on empty first launch\n"
                 "upgrades must not re-seed or overwrite shop data\n");
    log_line("demo_seed: applied first-empty-install fixtures");
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("demo_seed skipped: ") + e.what());
    return false;
  }
}

void load_persistent(const StateLock& lock) {
  seed_demo_if_empty();
  run_startup_steps(StartupPhase::after_seed,
                    lock);  // calibrations, film, rolls, requests, plotter

  // Settings laid over the defaults, key by key (unknown keys stay as stored), then the secrets
  // that startup_sequence read from the credential store before it took the lock.
  load_settings_file(lock);
  run_startup_steps(StartupPhase::settings_loaded, lock);

  // One-time switch-on of the customer portal.
  ShopSettings& settings = shop_settings(lock);
  // Once this mark is saved, a portal that the shop switches off stays off at later starts.
  if (settings.text("portal_v134_migrated") != "1") {
    settings.set("project_portal_enabled", true);
    settings.set("portal_v134_migrated", "1");
    // A failed write does not stop start-up: both values hold in memory for this run, and the
    // switch-on repeats next time if the mark did not reach the file.
    try {
      save_settings_file(lock);
    } catch (const std::exception& e) {
      log_line(std::string("settings write skipped: ") + e.what());
    }
  }
  run_startup_steps(StartupPhase::after_settings, lock);  // terms templates, cloud settings
  run_startup_steps(StartupPhase::stores, lock);  // customers and the rest, packages, completion
  run_startup_steps(StartupPhase::after_stores, lock);  // estimate index, last estimate
}

void load_samples(const StateLock& lock) {
  load_persistent(lock);
  run_startup_steps(StartupPhase::catalog, lock);  // the kit catalog
  // The job starts empty; a selected kit (never at a fresh start) is loaded again.
  run_startup_steps(StartupPhase::reload_kit, lock);
}

}  // namespace vm
