/*
 * Compares the shop's catalog and program versions with the feed and builds the JSON reply.
 * prepare_update_check gathers a CheckContext under the state lock, and the later steps work from
 * that context alone. _run_updates_check is the outer step: check_updates fetches the manifest,
 * check_reply judges it, and _enrich_update_payload adds a program status where the reply has
 * none. A failing program check is stored inside the reply, so the pattern result still gets
 * through.
 */
#include "updates/update_check.h"

#include <algorithm>

#include "app_shell/settings_store.h"
#include "core/text.h"
#include "kits/catalog.h"
#include "kits/version_stamp.h"
#include "updates/app_update_hook.h"
#include "updates/feed_manifest.h"

namespace vm {
namespace {

// Stands in for the program's status when only patterns were asked for: ok without available, so
// it reads as neither a failure nor an offer.
Json patterns_stub() {
  return Json{{"ok", true}, {"available", false}, {"skipped", true}, {"scope", "patterns"}};
}

bool blank(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return trim(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// `manifest` may be null. check_reply passes the address of a document it owns, which stays alive
// for the duration of the program check.
AppCheckArgs app_args(const CheckContext& ctx, const Json* manifest) {
  AppCheckArgs a;
  a.app_version = ctx.app_version;
  a.data_dir = ctx.data_dir;
  a.is_mac = ctx.platform == "Mac";
  a.is_windows = ctx.platform == "Windows";
  a.custom_feed = ctx.update_url;
  a.manifest = manifest;
  return a;
}

std::string install_hint(const std::string& platform, const std::string& download,
                         const std::string& app_state) {
  // The download address is looked at before app_state, so a feed with an address gives
  // instructions whatever the version comparison said.
  if (!download.empty()) {
    if (platform == "Mac")
      return "Download the shop build, then replace /Applications/Vellumark.app. This app does "
             "not overwrite itself.";
    if (platform == "Windows")
      return "Download the shop installer and run it. This app does not overwrite itself.";
    return "Download the shop build and install it. This app does not overwrite itself.";
  }
  if (app_state == "behind") return "A newer shop version is listed, but the feed has no download URL yet.";
  return "";
}

// Picks the number of new kits to announce. An explicit new_kit_count wins even when the patterns
// are current, with negatives raised to 0. Otherwise a catalog that is behind announces at least
// 1, so an offered update never shows zero kits, and one that is not behind announces 0.
long long new_kits(const FeedManifest& m, const std::string& patterns, size_t shop_kits) {
  const bool behind = patterns == "behind";
  if (m.new_kit_count.present) {
    if (!m.new_kit_count.integer) return behind ? 1 : 0;
    return std::max(0LL, *m.new_kit_count.integer);
  }
  if (m.kit_count.present && behind) {
    if (!m.kit_count.integer) return 1;
    // With 120 kits in the feed and 100 in the shop this gives 20; with 90 in the feed, -10 is
    // raised to 1. The cast keeps the subtraction signed, as an unsigned one would wrap to a huge
    // number.
    return std::max(1LL, *m.kit_count.integer - static_cast<long long>(shop_kits));
  }
  if (behind) {
    if (m.added_kits.integer && *m.added_kits.integer >= 1) return *m.added_kits.integer;
    return 1;
  }
  return 0;
}

std::string text_of(const Json& obj, const char* key) { return trim(as_text(member(obj, key))); }

}  // namespace

CheckContext prepare_update_check(const StateLock& lock) {
  CheckContext ctx;
  ctx.local_stamp = local_pattern_version(lock);
  const Json& kits = kit_catalog(lock).kits;
  // A catalog whose kits are not an array counts as 0 kits, so any positive kit count in the feed
  // then exceeds it.
  ctx.kit_count = kits.is_array() ? kits.size() : 0;
  const ShopSettings& s = shop_settings(lock);
  ctx.update_url = trim(s.text("update_url"));
  ctx.builtin_feed = s.service_url("pattern_feed_url");
  ctx.platform = platform_name();
  ctx.data_dir = paths().output;
  ctx.http = feed_http_setup();
  return ctx;
}

std::string version_status(std::string_view local, std::string_view remote) {
  // The remote test comes first, so two empty stamps give "current": a feed that names no version
  // has nothing to offer.
  if (trim(remote).empty()) return "current";
  if (trim(local).empty()) return "behind";
  return _version_tuples_cmp(local, remote) < 0 ? "behind" : "current";
}

bool _updates_scope_include_app(const Json& payload,
                                const std::multimap<std::string, std::string>& query) {
  std::string scope;
  for (const char* k : {"scope", "kind", "check"}) {
    // The first non-blank word settles the scope, even an unknown one. A body scope of "all" hides
    // a query scope of "kits", and the program is then included.
    scope = lower(trim(as_text(member(payload, k))));
    if (!scope.empty()) break;
  }
  if (scope.empty()) {
    for (const char* k : {"scope", "kind", "check"}) {
      auto it = query.find(k);
      if (it != query.end()) scope = lower(trim(it->second));
      if (!scope.empty()) break;
    }
  }
  // Anything unrecognised, including no scope at all, means the full check.
  return !(scope == "patterns" || scope == "pattern" || scope == "catalog" || scope == "kits");
}

Json not_configured_reply(const CheckContext& ctx) {
  return Json{{"ok", true},
              {"configured", false},
              {"applied", false},
              {"message",
               "Cloud pattern feed not ready yet. Local kits still work. Publish from Vellumark "
               "Founder when the shop-updates bucket is live."},
              {"app_version", ctx.app_version},
              {"catalog_version", ctx.local_stamp},
              {"remote_app_version", ""},
              {"download_url", ""},
              {"install_hint", ""},
              {"pattern_notes", ""},
              {"new_kit_count", 0},
              {"app_update", nullptr}};
}

Json check_reply(const CheckContext& ctx, const FetchedManifest& fetched, bool include_app) {
  if (!fetched.manifest || fetched.manifest->empty()) {
    const std::string& err = fetched.error;
    // An error mentioning 404 or "not ready" means that no feed is published yet, which is a
    // normal state and gets the ok reply below. Other fetch errors are reported as failures. A
    // missing or empty manifest with no error text also counts as not configured.
    if (!err.empty() && err.find("404") == std::string::npos && !icontains(err, "not ready"))
      return Json{{"ok", false},
                  {"configured", false},
                  {"error", "Could not fetch founder update feed: " + err},
                  {"pattern_notes", ""}};
    return not_configured_reply(ctx);
  }
  const FeedManifest m = read_feed_manifest(*fetched.manifest);
  const std::string download = _feed_download(m.doc, ctx.platform);
  // Any one of these four fields is enough to treat the feed as configured.
  if (m.app_version.empty() && download.empty() && m.catalog_url.empty() &&
      m.catalog_version.empty())
    return not_configured_reply(ctx);

  const std::string app =
      m.app_version.empty() ? "unknown" : version_status(ctx.app_version, m.app_version);
  std::string patterns =
      m.catalog_version.empty() ? "unknown" : version_status(ctx.local_stamp, m.catalog_version);
  // A republished catalog with more kits is offered even when its stamp looks current.
  const long long feed_kits = m.kit_count.integer.value_or(0);
  // This must come before new_kits, which depends on the verdict. With equal stamps, 120 kits in
  // the feed and 100 in the shop, patterns becomes "behind" and, without a new_kit_count, 20 new
  // kits are announced.
  if (patterns != "behind" && feed_kits > static_cast<long long>(ctx.kit_count)) patterns = "behind";
  const std::string hint = install_hint(ctx.platform, download, app);
  const long long new_count = new_kits(m, patterns, ctx.kit_count);

  Json status;
  if (include_app) {
    // The manifest is passed on only if it says something about the program, by a version or a
    // download address; otherwise the program check gets null.
    const bool hand = !m.app_version.empty() || !download.empty();
    try {
      status = run_app_update_check(app_args(ctx, hand ? &m.doc : nullptr));
    } catch (const std::exception& e) {
      status = Json{{"ok", false}, {"error", e.what()}, {"available", false}};
    }
    // The copies below index status by key outside the try block, and that throws on a JSON value
    // such as a text or an array.
    if (!status.is_object()) status = Json{{"ok", false}, {"available", false}};
    const std::pair<const char*, const Json*> copies[] = {
        {"notes", &m.notes}, {"whats_new", &m.whats_new}, {"whats_coming", &m.whats_coming}};
    // Feed texts only fill gaps: a non-blank text already in the status is kept.
    for (const auto& [key, value] : copies)
      if (!value->is_null() && blank(member(status, key))) status[key] = *value;
  } else {
    status = patterns_stub();
  }
  std::string remote_app = m.app_version;
  // The manifest's own version and address come first, and the program check's answers are used
  // when those are empty. In a patterns-only check the stub has neither, so the fields stay empty.
  if (remote_app.empty()) remote_app = text_of(status, "remote_version");
  std::string download_url = download;
  if (download_url.empty()) download_url = text_of(status, "download_url");
  // Builds for example "Current 1.4 · available 1.5." when there is no hint; with one, the hint
  // follows the full stop.
  std::string message = "Current " + ctx.app_version;
  if (!m.app_version.empty() || truthy(member(status, "available")))
    message += " · available " + remote_app;
  message += hint.empty() ? std::string(".") : ". " + hint;

  return Json{{"ok", true},
              {"configured", true},
              {"app", app},
              {"patterns", patterns},
              {"app_version", ctx.app_version},
              {"remote_app_version", remote_app},
              {"catalog_version", ctx.local_stamp},
              {"remote_catalog_version", m.catalog_version},
              {"new_kit_count", new_count},
              {"notes", m.notes.is_null() ? Json("") : m.notes},
              {"pattern_notes", m.pattern_notes.is_null() ? Json("") : m.pattern_notes},
              {"catalog_url", m.catalog_url},
              {"kits_url", m.kits_url},
              {"film_catalog_url", m.film_catalog_url},
              {"download_url", download_url},
              {"install_hint", hint},
              {"feed_url", fetched.url},
              {"app_update", status},
              {"checked_app", include_app},
              {"scope", include_app ? "all" : "patterns"},
              {"message", message}};
}

Json check_updates(const CheckContext& ctx, bool include_app) {
  FetchedManifest fetched = _fetch_pattern_manifest(
      ctx.http, _pattern_feed_candidate_urls(ctx.update_url, ctx.builtin_feed));
  return check_reply(ctx, fetched, include_app);
}

Json _enrich_update_payload(const CheckContext& ctx, Json payload) {
  // has_member is asked first because indexing an absent key would insert a null. Replies that
  // already carry a status skip the block, so the program check is not run twice for them.
  if (!has_member(payload, "app_update") || payload["app_update"].is_null()) {
    try {
      Json status = run_app_update_check(app_args(ctx, nullptr));
      if (!status.is_object()) status = Json{{"ok", false}, {"available", false}};
      if (truthy(member(status, "available"))) {
        // Values already in the reply are kept; the status only fills empty ones. An available
        // update also sets `app` to "behind", since the short replies carry no verdict of their
        // own.
        if (text_of(payload, "remote_app_version").empty())
          payload["remote_app_version"] = text_of(status, "remote_version");
        if (text_of(payload, "download_url").empty())
          payload["download_url"] = text_of(status, "download_url");
        payload["app"] = "behind";
      }
      payload["app_update"] = std::move(status);
    } catch (const std::exception& e) {
      payload["app_update"] = Json{{"ok", false}, {"error", e.what()}, {"available", false}};
    }
  }
  if (!has_member(payload, "new_kit_count")) payload["new_kit_count"] = 0;
  if (!has_member(payload, "pattern_notes")) payload["pattern_notes"] = "";
  return payload;
}

Json _run_updates_check(const CheckContext& ctx, bool include_app) {
  Json reply = check_updates(ctx, include_app);
  if (include_app) return _enrich_update_payload(ctx, std::move(reply));
  // The failure reply has no app_update member, so it gets the stub here. checked_app and scope
  // are set afterwards because the short replies lack those too.
  if (!has_member(reply, "app_update")) reply["app_update"] = patterns_stub();
  reply["checked_app"] = false;
  reply["scope"] = "patterns";
  return reply;
}

}  // namespace vm
