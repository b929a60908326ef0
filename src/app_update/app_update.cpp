/*
 * Checks the update feed, downloads the installer it names and starts that installer on request. A
 * check turns the manifest into a status reply; a download runs the check again, compares the
 * fetched bytes with the published SHA-256, writes the file and then records it in the pending
 * state. The install calls read that state back, check the file once more and hand it to the
 * system's installer code. Two mutexes guard the shared data: state_file_mutex() the pending
 * state, Progress::mu the counters that the front end polls. Neither is held across the transfer
 * or the start of an installer.
 */
#include "app_update/app_update.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "app_update/installer.h"
#include "app_update/pending.h"
#include "app_update/version.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace vm::app_update {
namespace {

// ---- The download under way ---------------------------------------------------------------

struct Progress {
  // Guards every field below: the downloading thread writes them while others poll.
  std::mutex mu;
  bool running = false;
  size_t bytes = 0;
  size_t total = 0;
  std::string version;
  // Together with `running` this tells the phases apart: null and not running is nothing run yet,
  // null and running is under way, true or false is the result of the last run.
  Json ok;  // null until a download ended
  std::string message;
};

// Hands out the one shared instance without locking it; the caller takes `mu` before touching a
// field.
Progress& progress() {
  static Progress p;
  return p;
}

// Marks a download as running for its lifetime; only one runs at a time.
class DownloadRun {
 public:
  // The test and the claim happen under one lock, so two simultaneous requests cannot both start.
  // The loser leaves the winner's figures alone and must look at started() before going on.
  explicit DownloadRun(const std::string& version) {
    std::lock_guard<std::mutex> g(progress().mu);
    if (progress().running) return;
    started_ = true;
    progress().running = true;
    progress().bytes = progress().total = 0;
    progress().version = version;
    progress().ok = nullptr;
    progress().message.clear();
  }
  // Covers an exit without finish(), such as an exception during the fetch: `running` would
  // otherwise stay true and every later download would be refused. A run that never started must
  // not end the one that did.
  ~DownloadRun() {
    if (started_ && !finished_) finish(false, "The download stopped unexpectedly.");
  }
  // A copy would end the same run a second time from its own destructor.
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;
  bool started() const { return started_; }
  // Takes the progress mutex, so it must not be called with that mutex held. The two flags belong
  // to the thread that owns the run and need no lock.
  void finish(bool ok, const std::string& message) {
    finished_ = true;
    std::lock_guard<std::mutex> g(progress().mu);
    progress().running = false;
    progress().ok = ok;
    progress().message = message;
  }

 private:
  bool started_ = false;
  bool finished_ = false;
};

// ---- Helpers -------------------------------------------------------------------------------

std::string utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Fills the local `tm`, where plain gmtime would return a buffer shared between threads.
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The version as a file-name part: letters, digits, ".", "-" and "_" only, no leading dot.
std::string file_version(const std::string& version) {
  // For example "../1.2 b" loses the slash and the space to become "..1.2b", then its leading
  // dots, giving "1.2b". With no separator left, the result cannot lead out of the pending folder.
  std::string out;
  for (char c : version)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
        c == '-' || c == '_')
      out += c;
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  // Cut last, so the limit counts only the characters kept; a version with none left becomes
  // "update".
  if (out.size() > 64) out.resize(64);
  return out.empty() ? "update" : out;
}

// The manifest travels with the status so that a download picks from the very manifest the status
// was built from, without a second fetch. `feed_url` is later used for the host check.
struct Checked {
  Json status;
  std::optional<Json> manifest;
  std::string feed_url;
};

// The public view of an empty state, so replies keep the same shape after the pending download is
// forgotten.
Json empty_pending(const AppUpdateEnv& env) {
  return pending_public(env.output_dir, Json::object());
}

// Takes the state file mutex itself, so the caller must not hold it. A missing manifest is still a
// status with `ok` true; `configured` and `cloud_ready` tell it apart.
Checked run_check(const AppUpdateEnv& env, const Json* supplied) {
  // 1. A download the running program has caught up with is no longer pending (the file stays).
  Json pending;
  {
    // This lock ends with the block, before the fetch, so a slow feed does not block other users
    // of the state file.
    std::lock_guard<std::mutex> g(state_file_mutex());
    Json state = load_state(env.output_dir);
    pending = pending_public(env.output_dir, state);
    const std::string v = as_text(member(pending, "version"));
    // At local version 0.10.72 a ready download of 0.10.72 is dropped and one of 0.10.73 stays. A
    // ready download that names no version cannot be compared and is dropped too.
    if (truthy(member(pending, "ready")) && (v.empty() || !version_behind(env.local_version, v))) {
      try {
        save_state(env.output_dir, Json::object());
      } catch (const std::exception& e) {
        log_line(std::string("[app-update] could not clear the pending state: ") + e.what());
      }
      // Done even when the save failed: this reply no longer offers the old installer, and the
      // next check tries the save again.
      pending = empty_pending(env);
    }
  }
  // 2-3. The manifest: the caller's when it serves, else fetched.
  const std::vector<std::string> urls = feed_urls(env);
  Checked out;
  std::string error;
  if (supplied != nullptr && manifest_usable(*supplied, env.system)) {
    out.manifest = *supplied;
    // A label for the reply, not an address. download_app_update passes no manifest of its own, so
    // its host check does not meet this value.
    out.feed_url = "(founder feed)";
  } else {
    FetchedManifest got = fetch_manifest(updater_http_setup(env.trust_file), urls);
    out.manifest = std::move(got.manifest);
    // Tests `out.manifest` because a moved-from optional still reports a value. Without a manifest
    // the first address is reported, or "" when there is none.
    out.feed_url = out.manifest ? got.url : (urls.empty() ? "" : urls.front());
    error = got.error;
  }
  const std::string hint = install_hint(env.system);
  // 4. No manifest.
  if (!out.manifest) {
    out.status = Json{{"ok", true},
                      {"configured", false},
                      {"available", false},
                      {"local_version", env.local_version},
                      {"remote_version", ""},
                      {"notes", ""},
                      {"whats_new", ""},
                      {"whats_coming", ""},
                      {"download_url", ""},
                      {"message", error.empty() ? "No app version feed published yet." : error},
                      {"cloud_ready", false},
                      {"pending", pending},
                      {"feed_url", out.feed_url},
                      {"install_hint", hint},
                      {"checksum_published", false}};
    return out;
  }
  // 5-7. The version and the download for this system.
  const Json& m = *out.manifest;
  const std::string remote = remote_version(m, env.system);
  // A feed without a version for this system is never an update, whatever download it lists.
  const bool available = !remote.empty() && version_behind(env.local_version, remote);
  const PickedDownload picked = _pick_download(m, env.system);
  const std::string message = available         ? "New Vellumark " + remote + " available."
                              : !remote.empty() ? "App current (" + env.local_version + ")."
                                                : std::string("No app version in feed.");
  out.status = Json{{"ok", true},
                    {"configured", true},
                    {"available", available},
                    {"local_version", env.local_version},
                    {"remote_version", remote},
                    {"notes", first_text(m, {"notes", "release_notes"})},
                    {"whats_new", first_text(m, {"whats_new", "whats_new_and_improved"})},
                    {"whats_coming", first_text(m, {"whats_coming", "coming"})},
                    {"download_url", picked.url},
                    {"message", message},
                    {"cloud_ready", true},
                    {"pending", pending},
                    {"feed_url", out.feed_url},
                    {"install_hint", hint},
                    {"checksum_published", !picked.sha256.empty()}};
  return out;
}

Json refuse(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// The pending file again against the checksum recorded when it was downloaded: a file changed
// on disk since is deleted and forgotten rather than opened. "" when it matches.
std::string recheck_pending(const AppUpdateEnv& env, const Json& state) {
  // Runs with state_file_mutex() held by the caller, since it may rewrite the state.
  const std::string path = as_text(member(state, "path"));
  const std::string want = lower(as_text(member(state, "sha256")));
  std::optional<std::string> bytes = read_file(path);
  // A SHA-256 is 32 bytes, hence 64 hex digits. A record without a full checksum and a file that
  // cannot be read both count as a mismatch.
  if (bytes && want.size() == 64 && sha256_hex(*bytes) == want) return "";
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A failed save is only logged: the error text is still returned, so the caller does not open
  // the file.
  try {
    save_state(env.output_dir, Json::object());
  } catch (const std::exception& e) {
    log_line(std::string("[app-update] could not clear the pending state: ") + e.what());
  }
  return "The downloaded installer does not match its published checksum, so it was deleted. "
         "Download the update again.";
}

std::string opened_message(SystemKind system) {
  return system == SystemKind::windows
             ? "Installer opened. Finish the Windows Setup to update Vellumark."
             : "Package opened in your system's software installer. Finish there to update "
               "Vellumark, then restart it.";
}

}  // namespace

std::vector<std::string> feed_urls(const AppUpdateEnv& env) {
  std::vector<std::string> out;
  // Drops empty addresses and repeats, so a feed whose sibling is itself is asked once.
  auto add = [&](const std::string& u) {
    if (!u.empty() && std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
  };
  const std::string custom = trim(env.custom_feed);
  // A custom feed replaces the built-in one entirely; the built-in addresses are not a fallback
  // for it.
  if (!custom.empty()) {
    add(custom);
    add(sibling_manifest(custom));
  } else {
    const std::string builtin = trim(env.version_feed);
    add(builtin);
    add(sibling_manifest(builtin));
  }
  return out;
}

Json check_app_update(const AppUpdateEnv& env, const Json* founder_feed_data) {
  return run_check(env, founder_feed_data).status;
}

Json download_app_update(const AppUpdateEnv& env, const std::string& body_url,
                         const std::string& body_version) {
  // 1. The check, with the feed's own manifest.
  Checked checked = run_check(env, nullptr);
  const Json& status = checked.status;
  // The caller's address wins here but must still equal the feed's pick below, so it can confirm
  // the choice and not change it.
  const std::string url =
      !trim(body_url).empty() ? trim(body_url) : as_text(status["download_url"]);
  const std::string version =
      !trim(body_version).empty() ? trim(body_version) : as_text(status["remote_version"]);
  // The status message explains the gap when there is one, such as the fetch error, and the whole
  // status goes along for display.
  if (url.empty()) {
    const std::string msg = as_text(status["message"]);
    return Json{{"ok", false},
                {"error", msg.empty() ? "No download URL in the version feed." : msg},
                {"app_update", status}};
  }
  // 2. Where the bytes may come from.
  if (!starts_with_icase(url, "https://")) return refuse("Only https download URLs are allowed.");
  // Without a manifest the pick is a default one, so an address supplied by the caller is refused
  // by the comparison that follows.
  const PickedDownload picked =
      checked.manifest ? _pick_download(*checked.manifest, env.system) : PickedDownload{};
  if (url != picked.url)
    return refuse("The download address is not the one the update feed names.");
  const std::string host = url_host(url);
  const std::string feed_host = url_host(checked.feed_url);
  // Hosts are compared whole: a subdomain of an allowed host does not pass, and an address without
  // a readable host is refused.
  const bool allowed =
      !host.empty() &&
      (host == feed_host || std::find(env.allowed_hosts.begin(), env.allowed_hosts.end(), host) !=
                                env.allowed_hosts.end());
  if (!allowed)
    return refuse("The download is not on the update feed's own host (" + feed_host +
                  ") or a host allowed in the settings.");
  if (picked.sha256.empty()) return refuse("The update has no published checksum.");

  // 3. The file name is ours: the version and the system's installer suffix.
  const std::string name =
      "Vellumark-" + file_version(version) + installer_suffix(env.system, picked);
  // Claimed only after the refusals above, so a refused request leaves the previous run's progress
  // on show. From here on each exit must go through `fail` or run.finish().
  DownloadRun run(version);
  if (!run.started()) return refuse("A program download is already running.");

  // 4. Fetch, at most MAX_DOWNLOAD_BYTES, and check the bytes before anything is written.
  HttpLimits limits;
  limits.timeout = std::chrono::seconds(120);
  limits.max_bytes = env.max_download_bytes;
  // Both numbers change under one lock, so a poll never pairs a new count with an old total.
  limits.on_progress = [](size_t received, size_t expected) {
    std::lock_guard<std::mutex> g(progress().mu);
    progress().bytes = received;
    progress().total = expected;
  };
  Fetched got = _http_get(updater_http_setup(env.trust_file), url, limits);
  // Ends the run and builds the reply from the same text, so the poll and the caller see the same
  // error.
  auto fail = [&](const std::string& error) {
    run.finish(false, error);
    return refuse(error);
  };
  if (!got.error.empty()) return fail("Download failed: " + got.error);
  if (got.truncated)
    return fail(
        fmt::format("Download failed: the file is larger than {} bytes.", env.max_download_bytes));
  // Compared in memory, so bytes that fail never reach the pending folder.
  if (sha256_hex(got.body) != picked.sha256)
    return fail("The download does not match its published checksum.");

  std::filesystem::path file;
  try {
    file = pending_dir(env.output_dir) / name;
    atomic_write(file, got.body);
  } catch (const std::exception& e) {
    return fail(std::string("Download failed: ") + e.what());
  }
  // clear() alone keeps the capacity, which can be hundreds of megabytes; shrink_to_fit() asks for
  // it back.
  got.body.clear();
  got.body.shrink_to_fit();

  // 5. The pending state.
  Json state = {
      {"version", version},     {"local_version", env.local_version}, {"url", url},
      {"path", file.string()},  {"downloaded_at", utc_now()},         {"install_on_restart", true},
      {"sha256", picked.sha256}};
  Json pending;
  try {
    // Taken only now, after the transfer. If the save throws, the lock is released before the
    // handler runs, and the handler removes the file that no state would point to.
    std::lock_guard<std::mutex> g(state_file_mutex());
    save_state(env.output_dir, state);
    pending = pending_public(env.output_dir, state);
  } catch (const std::exception& e) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return fail(std::string("Download failed: ") + e.what());
  }
  const std::string shown = version.empty() ? "update" : version;
  const std::string message =
      env.system == SystemKind::linux_desktop
          ? "Downloaded Vellumark " + shown +
                " and checked it against its published checksum. Press Install to open it in "
                "your system's software installer."
          : "Downloaded Vellumark " + shown +
                " to Application Support. Install now \u2014 on Mac, Vellumark will quit, replace "
                "the app, and relaunch.";
  // Reported as done only after the state is saved, so a poll that sees `ok` true can count on the
  // pending record.
  run.finish(true, message);
  return Json{{"ok", true},
              {"path", file.string()},
              {"version", version},
              {"install_on_restart", true},
              {"message", message},
              {"pending", pending},
              {"app_version", env.local_version},
              {"remote_version", version}};
}

Json open_pending_installer(const AppUpdateEnv& env) {
  // A unique_lock, because it has to be released before the installer starts: that runs processes
  // and may block.
  std::unique_lock<std::mutex> g(state_file_mutex());
  Json state = load_state(env.output_dir);
  Json pending = pending_public(env.output_dir, state);
  if (!truthy(member(pending, "ready"))) return refuse("No pending installer downloaded yet.");
  // Checked under the lock, so no other holder replaces the state between reading it and clearing
  // it on a mismatch.
  std::string bad = recheck_pending(env, state);
  if (!bad.empty()) return Json{{"ok", false}, {"error", bad}, {"pending", empty_pending(env)}};
  g.unlock();
  const std::string path = as_text(pending["path"]);
  InstallerStart started = env.system == SystemKind::mac ? schedule_mac_quit_and_install(path)
                                                         : open_installer_file(env.system, path);
  if (!started.ok) return Json{{"ok", false}, {"error", started.error}, {"path", path}};
  Json reply = {{"ok", true}, {"path", path}, {"message", opened_message(env.system)}};
  // Merged after the defaults so that the system's own fields win: on macOS the quit-and-relaunch
  // message replaces the general one. `pending` is set afterwards and cannot be overwritten.
  for (auto& [k, v] : started.extra.items()) reply[k] = v;
  reply["pending"] = pending;
  return reply;
}

Json install_on_restart(const AppUpdateEnv& env) {
  std::unique_lock<std::mutex> g(state_file_mutex());
  Json state = load_state(env.output_dir);
  Json pending = pending_public(env.output_dir, state);
  if (!truthy(member(pending, "ready")))
    return Json{{"ok", true},
                {"installed", false},
                {"message", "No pending app update to install."},
                {"pending", pending}};
  std::string bad = recheck_pending(env, state);
  if (!bad.empty()) return Json{{"ok", false}, {"error", bad}, {"pending", empty_pending(env)}};
  g.unlock();
  const std::string path = as_text(pending["path"]);
  if (env.system == SystemKind::mac) {
    InstallerStart started = schedule_mac_quit_and_install(path);
    Json reply = started.ok ? Json{{"ok", true}, {"path", path}} : refuse(started.error);
    // Copied on failure too, since a failed start may carry fields such as `path`.
    for (auto& [k, v] : started.extra.items()) reply[k] = v;
    if (started.ok) reply["message"] = "Vellumark will quit, install the update, and relaunch.";
    // Starting the installer is not finishing it, so the reply does not claim an installed update.
    reply["installed"] = false;
    reply["pending"] = pending;
    return reply;
  }
  InstallerStart started = open_installer_file(env.system, path);
  if (!started.ok) return Json{{"ok", false}, {"error", started.error}, {"pending", pending}};
  return Json{{"ok", true},
              {"installed", false},
              {"path", path},
              {"message", env.system == SystemKind::windows
                              ? "Windows Setup opened. Finish the installer to update Vellumark."
                              : opened_message(env.system)},
              {"pending", pending}};
}

Json clear_pending(const AppUpdateEnv& env) {
  std::lock_guard<std::mutex> g(state_file_mutex());
  // Unlike in the other callers, a failed save is not caught here and reaches the caller as an
  // exception.
  save_state(env.output_dir, Json::object());
  return Json{{"ok", true}, {"pending", empty_pending(env)}};
}

Json download_progress() {
  // Held while the reply is built, so its fields all belong to one moment.
  std::lock_guard<std::mutex> g(progress().mu);
  const Progress& p = progress();
  return Json{{"running", p.running}, {"bytes", p.bytes}, {"total_bytes", p.total},
              {"version", p.version}, {"ok", p.ok},       {"message", p.message}};
}

void reset_download_progress() {
  std::lock_guard<std::mutex> g(progress().mu);
  // A run under way keeps its figures and its claim; clearing them would mislead the poll.
  if (progress().running) return;
  progress().bytes = progress().total = 0;
  progress().version.clear();
  progress().ok = nullptr;
  progress().message.clear();
}

}  // namespace vm::app_update
