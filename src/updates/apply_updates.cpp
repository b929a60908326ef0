/*
 * Brings a published pattern update into the shop in two halves joined by an ApplyPlan.
 * prepare_apply decides whether there is anything to fetch, downloads into a staging folder and
 * either sets `commit` or leaves a finished reply in the plan. commit_apply then moves the staged
 * files, writes catalog.json and reloads the catalogs under the state lock. Inside the download
 * step errors travel as exceptions, which prepare_apply turns into a reply, so a failed download
 * leaves the shop's files as they were.
 */
#include "updates/apply_updates.h"

#include <fmt/format.h>

#include <chrono>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "film/film_catalog.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/version_stamp.h"
#include "updates/catalog_merge.h"
#include "updates/feed_manifest.h"

namespace vm {
namespace {

// A failure of the download step: the reason in words, nothing applied.
struct ApplyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string text_of(const Json& obj, const char* key) { return trim(as_text(member(obj, key))); }

// The reply for failures after the feed was found to be configured; both the download step and the
// commit step use it.
Json failed(const std::string& error) {
  return Json{{"ok", false}, {"configured", true}, {"applied", false}, {"error", error}};
}

// One download with its limits, its bytes reported while it runs.
std::string download(const CheckContext& ctx, UpdateProgress& progress, const std::string& field,
                     const std::string& url, std::chrono::seconds timeout, size_t max_bytes) {
  HttpLimits limits;
  limits.timeout = timeout;
  limits.max_bytes = max_bytes;
  // The callback holds `progress` by reference, which is valid because the request finishes before
  // this function returns.
  limits.on_progress = [&progress](size_t got, size_t expected) { progress.bytes(got, expected); };
  FeedBody got = _http_get(ctx.http, url, limits);
  // Transport errors and HTTP error replies both arrive as text in `error`, so this one test
  // covers them.
  if (!got.error.empty()) throw ApplyFailure(fmt::format("{} could not be downloaded: {}", field, got.error));
  // A body cut at the limit is refused outright, because part of a zip or of a JSON document must
  // not reach staging.
  if (got.truncated)
    throw ApplyFailure(fmt::format("{} is larger than {} bytes; nothing was changed.", field, max_bytes));
  return std::move(got.body);
}

// Looks only at the two leading bytes, enough to tell a zip from JSON text; whether the archive
// can be read shows in unpack.
bool is_zip(const std::string& body) { return body.size() >= 2 && body[0] == 'P' && body[1] == 'K'; }

// A film catalog brought by the update: checked to be an object, staged in the store form.
void stage_film_catalog(UpdateStaging& staging, const std::string& bytes, const std::string& what) {
  // The parsed document is written out again instead of the received bytes, so a byte-order mark
  // or undecodable bytes from the feed do not end up in the stored file.
  std::optional<Json> film = feed_json_text(bytes);
  if (!film || !film->is_object())
    throw ApplyFailure(fmt::format("{} is not a film catalog (a JSON object); nothing was changed.", what));
  staging.put("film_catalog.json", dump_store(*film, true));
}

// A catalog.json a zip brought, parsed; `required` makes a parse failure the update's failure.
std::optional<Json> staged_catalog(const UpdateStaging& staging, bool required, const std::string& what) {
  // An absent catalog.json gives nullopt even when `required` is set; that flag only matters for a
  // file that is there but does not parse to an object or array.
  std::optional<std::string> bytes = staging.read("catalog.json");
  if (!bytes) return std::nullopt;
  std::optional<Json> doc = feed_json_text(*bytes);
  if (doc && (doc->is_object() || doc->is_array())) return doc;
  if (required) throw ApplyFailure(fmt::format("catalog.json in {} is not a kit catalog; nothing was changed.", what));
  return std::nullopt;
}

// Fetches in a fixed order: kits, catalog, film catalog. A throw leaves the plan half filled, and
// prepare_apply then drops the staging. `plan.files` gathers the labels that the final reply
// lists.
void downloads(const CheckContext& ctx, UpdateProgress& progress, ApplyPlan& plan,
               const std::string& kits_url, const std::string& catalog_url,
               const std::string& film_url) {
  // Each non-empty address counts as one: with kits and film set but no catalog, 1 + 0 + 1 gives 2
  // steps.
  const int steps = !kits_url.empty() + !catalog_url.empty() + !film_url.empty();
  int step = 0;
  plan.staging = std::make_unique<UpdateStaging>(ctx.data_dir);
  UpdateStaging& staging = *plan.staging;
  if (!kits_url.empty()) {
    // `step` goes up only when a download starts; unpacking reports the same number, so a zip
    // stays one step to the user.
    progress.stage("downloading", "Downloading the kit files", ++step, steps);
    std::string body = download(ctx, progress, "kits_url", kits_url, std::chrono::seconds(90),
                                KITS_ZIP_MAX_BYTES);
    if (!is_zip(body)) throw ApplyFailure("kits_url did not return a zip.");
    progress.stage("unpacking", "Unpacking the kit files", step, steps);
    staging.unpack(body, "The kits zip (kits_url)");
    if (staging.has("film_catalog.json"))
      stage_film_catalog(staging, *staging.read("film_catalog.json"), "film_catalog.json in the kits zip");
    plan.files.push_back("kits");
  }
  if (!catalog_url.empty()) {
    progress.stage("downloading", "Downloading the kit catalog", ++step, steps);
    std::string body = download(ctx, progress, "catalog_url", catalog_url,
                                std::chrono::seconds(30), CATALOG_MAX_BYTES);
    // The same address may deliver a zip or plain JSON, and the content decides which. In a zip
    // the catalog can come along with kit files.
    if (is_zip(body)) {
      progress.stage("unpacking", "Unpacking the kit catalog", step, steps);
      staging.unpack(body, "The catalog zip (catalog_url)");
      if (staging.has("film_catalog.json"))
        stage_film_catalog(staging, *staging.read("film_catalog.json"), "film_catalog.json in the catalog zip");
      // A catalog.json that does not parse fails the update here, while the same fault in the kits
      // zip is let pass and the commit then only stamps the version.
      plan.remote_catalog = staged_catalog(staging, true, "the catalog zip");
      plan.files.push_back("catalog zip");
    } else {
      // A bare number or string is valid JSON too, so the type is tested as well as the parse.
      std::optional<Json> doc = feed_json_text(body);
      if (!doc || !(doc->is_object() || doc->is_array()))
        throw ApplyFailure("catalog_url did not return a kit catalog (JSON); nothing was changed.");
      plan.remote_catalog = std::move(doc);
      plan.files.push_back("catalog.json");
    }
  }
  if (!film_url.empty()) {
    progress.stage("downloading", "Downloading the film catalog", ++step, steps);
    std::string body = download(ctx, progress, "film_catalog_url", film_url,
                                std::chrono::seconds(20), FILM_CATALOG_MAX_BYTES);
    // Staged last, so a film catalog with its own address is the one put in after those from the
    // zips.
    stage_film_catalog(staging, body, "film_catalog_url");
    plan.files.push_back("film_catalog.json");
  }
  // A catalog.json that came inside the kits zip is the published catalog too. The shop's own
  // catalog.json is never read as the published one: its imported kits would lose their mark.
  if (!plan.remote_catalog) plan.remote_catalog = staged_catalog(staging, false, "the kits zip");
}

// The data folder's catalog with its version raised to the feed stamp.
Json stamped_catalog(const StateLock& lock, const std::string& feed_stamp) {
  // Starts from the stored file when it parses. A bare array of kits is wrapped into an object
  // with an empty version, and without a usable file the document is rebuilt from the catalog in
  // memory.
  const KitCatalog& c = kit_catalog(lock);
  auto bytes = read_file(data_file("catalog.json"));
  std::optional<Json> doc = bytes ? parse_json(*bytes) : std::nullopt;
  Json out;
  if (doc && doc->is_object()) {
    out = *doc;
  } else if (doc && doc->is_array()) {
    out = Json{{"version", ""}, {"pattern_pipeline", "founder-v1"}, {"kits", *doc}};
  } else {
    out = Json{{"version", local_pattern_version(lock)},
               {"pattern_pipeline", c.pattern_pipeline.empty() ? std::string("founder-v1") : c.pattern_pipeline},
               {"kits", c.kits}};
  }
  // The newer of the two stamps is kept, so a shop already ahead of the feed is not set back. For
  // a wrapped array the stored version is "", which leaves the feed stamp.
  std::string version = _newer_catalog_version({feed_stamp, as_text(member(out, "version"))});
  out["version"] = version.empty() ? feed_stamp : version;
  return out;
}

}  // namespace

// Unlike the other failure replies built here it carries a `code`, so a caller can recognise this
// case without matching the text.
Json update_running_reply() {
  return Json{{"ok", false},
              {"configured", true},
              {"applied", false},
              {"error", "A pattern update is already running. Wait for it to finish."},
              {"code", "update_running"}};
}

// Works through a row of early exits: check failed, no feed configured, manifest not fetched,
// nothing to download, already current, download failed. Each fills `plan.reply` and leaves
// `commit` false; only the last path sets it. The staging is created no earlier than the
// downloads.
ApplyPlan prepare_apply(const CheckContext& ctx, UpdateProgress& progress) {
  ApplyPlan plan;
  progress.stage("checking", "Checking the pattern feed");
  Json check = check_updates(ctx, true);
  plan.check = check;
  if (!truthy(member(check, "ok"))) {
    plan.reply = Json{{"ok", false}, {"configured", false}, {"applied", false},
                      {"error", member(check, "error")}};
    return plan;
  }
  if (!truthy(member(check, "configured"))) {
    std::string message = text_of(check, "message");
    plan.reply = Json{{"ok", true}, {"configured", false}, {"applied", false},
                      {"message", message.empty() ? std::string("No founder pattern feed published yet. Publish from Vellumark Founder.") : message},
                      {"download_url", ""}, {"install_hint", ""}, {"pattern_notes", ""}};
    return plan;
  }
  // The manifest itself is read here because its addresses take priority over those in the check's
  // reply.
  FetchedManifest fetched = _fetch_pattern_manifest(
      ctx.http, _pattern_feed_candidate_urls(ctx.update_url, ctx.builtin_feed));
  if (!fetched.manifest) {
    plan.reply = Json{{"ok", false}, {"configured", true}, {"applied", false},
                      {"error", fetched.error.empty() ? std::string("Could not fetch pattern feed.") : fetched.error},
                      {"download_url", member(check, "download_url")},
                      {"install_hint", member(check, "install_hint")}};
    return plan;
  }
  plan.feed_url = fetched.url;
  const FeedManifest m = read_feed_manifest(*fetched.manifest);
  // An address missing from the manifest falls back to the check's value under the same key.
  auto pick = [&](const std::string& own, const char* key) {
    return own.empty() ? text_of(check, key) : own;
  };
  const std::string catalog_url = pick(m.catalog_url, "catalog_url");
  const std::string kits_url = pick(m.kits_url, "kits_url");
  const std::string film_url = pick(m.film_catalog_url, "film_catalog_url");
  // The order is the other way round for the stamp: the check's value comes first and the
  // manifest's only fills a gap.
  plan.feed_stamp = text_of(check, "remote_catalog_version");
  if (plan.feed_stamp.empty()) plan.feed_stamp = m.catalog_version;

  // A feed with no pattern addresses can still announce a new program, so this counts as success,
  // with the download link passed on.
  if (catalog_url.empty() && kits_url.empty() && film_url.empty()) {
    std::string message = text_of(check, "message");
    plan.reply = Json{{"ok", true}, {"configured", true}, {"applied", false},
                      {"download_url", member(check, "download_url")},
                      {"install_hint", member(check, "install_hint")},
                      {"app_version", ctx.app_version},
                      {"remote_app_version", member(check, "remote_app_version")},
                      {"pattern_notes", member(check, "pattern_notes")},
                      {"message", message.empty() ? std::string("App update is a download, not an in-place swap.") : message}};
    return plan;
  }
  const std::string patterns = text_of(check, "patterns");
  // A missing or zero `new_kit_count` falls back to the manifest's total. With a total of 42 and
  // 40 kits in the shop, 42 > 40 marks a change; a `new_kit_count` of 3 fails that comparison but
  // passes the non-zero test below.
  long long hint_count = feed_integer(member(check, "new_kit_count")).value_or(0);
  if (hint_count == 0) hint_count = m.kit_count.integer.value_or(0);
  const bool kits_changed =
      (!kits_url.empty() || !catalog_url.empty()) &&
      (patterns == "behind" || hint_count > static_cast<long long>(ctx.kit_count) ||
       feed_integer(member(check, "new_kit_count")).value_or(0) != 0);
  // Both conditions are needed: a "current" verdict is overruled by a sign of changed kits, and a
  // verdict other than "current" goes on to the downloads. A film address alone does not count as
  // a kit change.
  if (patterns == "current" && !kits_changed) {
    plan.reply = Json{{"ok", true}, {"configured", true}, {"applied", false}, {"already_current", true},
                      {"message", fmt::format("Already current — patterns {}, {} kit(s). Nothing new to merge.",
                                              ctx.local_stamp, ctx.kit_count)},
                      {"catalog_version", ctx.local_stamp},
                      {"remote_catalog_version", member(check, "remote_catalog_version")},
                      {"download_url", member(check, "download_url")},
                      {"install_hint", member(check, "install_hint")},
                      {"app_version", ctx.app_version},
                      {"remote_app_version", member(check, "remote_app_version")},
                      {"kit_count", ctx.kit_count},
                      {"pattern_notes", member(check, "pattern_notes")}};
    return plan;
  }
  try {
    downloads(ctx, progress, plan, kits_url, catalog_url, film_url);
  } catch (const std::exception& e) {
    // Dropping the staging with `commit` still false makes commit_apply hand back this reply and
    // touch nothing.
    plan.staging.reset();
    plan.reply = failed(e.what());
    return plan;
  }
  plan.commit = true;
  return plan;
}

// A plan without a commit just gives its reply back, so a caller can pass on any plan. The
// published catalog is moved out of the plan, so a plan can be committed once only.
Json commit_apply(const StateLock& lock, ApplyPlan& plan) {
  if (!plan.commit || !plan.staging) return plan.reply;
  const Json& check = plan.check;
  try {
    // The files go in before catalog.json is written, so the new catalog does not list kits whose
    // files are still in staging. If the move throws, the catalog is left unwritten.
    plan.staging->move_into_place(lock, paths().output, {"catalog.json"});
    if (plan.remote_catalog) {
      const KitCatalog& c = kit_catalog(lock);
      Json merged = _merge_ota_catalog(
          std::move(*plan.remote_catalog), c.kits,
          MergeInputs{plan.feed_stamp, local_pattern_version(lock), c.pattern_pipeline, APP_VERSION});
      std::string version = _newer_catalog_version({plan.feed_stamp, as_text(merged["version"])});
      if (!version.empty()) merged["version"] = version;
      save_store(data_file("catalog.json"), merged, true);
      plan.files.push_back("merged catalog");
    } else if (!plan.feed_stamp.empty() && !plan.files.empty()) {
      // With files but no published catalog, the kit list stays and only the version rises;
      // otherwise the stored version would lag behind the feed after a finished update.
      save_store(data_file("catalog.json"), stamped_catalog(lock, plan.feed_stamp), true);
      plan.files.push_back("stamped catalog version");
    }
  } catch (const std::exception& e) {
    log_line(std::string("updates: the update could not be put in place: ") + e.what());
    return failed(std::string("The update could not be put in place: ") + e.what());
  }
  // Memory is refreshed from the files just written. This must come before the stamp and kit count
  // are read below, or the reply would report the old catalog.
  load_film_catalog(lock);
  load_catalog_file(lock);
  try {
    reload_current_kit(lock);
  } catch (const std::exception& e) {
    // Only logged: the update is already on disk at this point, so the reply still says it was
    // applied.
    log_line(std::string("updates: the current kit did not load again: ") + e.what());
  }
  const std::string stamp = local_pattern_version(lock);
  const size_t kits = kit_catalog(lock).kits.size();
  // The feed stamp comes first, then the check's value, then the local stamp, so the field is
  // filled whenever one of them is known.
  std::string remote = plan.feed_stamp;
  if (remote.empty()) remote = text_of(check, "remote_catalog_version");
  if (remote.empty()) remote = stamp;
  Json files = Json::array();
  for (const auto& f : plan.files) files.push_back(f);
  return Json{{"ok", true},
              {"configured", true},
              {"applied", true},
              {"files", files},
              {"catalog_version", stamp},
              {"remote_catalog_version", remote},
              {"kit_count", kits},
              {"download_url", member(check, "download_url")},
              {"install_hint", member(check, "install_hint")},
              {"app_version", APP_VERSION},
              {"remote_app_version", member(check, "remote_app_version")},
              {"feed_url", plan.feed_url},
              {"pattern_notes", member(check, "pattern_notes")},
              {"message", fmt::format("Patterns updated (v{}) · {} kit(s).", stamp, kits)}};
}

}  // namespace vm
