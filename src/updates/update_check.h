// The update check: is the shop's pattern catalog (and, through the program's own update check,
// the program) behind the maker's feed?
//
// Thread rule: prepare_update_check reads the shop state under the lock; everything else here
// runs without it (the check goes to the network).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/http_client.h"
#include "core/json.h"
#include "updates/feed_fetch.h"

namespace vm {

// What a check needs from the shop, read under the lock before any call goes out.
struct CheckContext {
  std::string app_version = APP_VERSION;
  std::string local_stamp = "0";   // the shop's pattern catalog stamp (local_pattern_version)
  size_t kit_count = 0;            // kits in the shop's catalog
  std::string update_url;          // the setting `update_url`, trimmed
  std::string builtin_feed;        // `pattern_feed_url`, else the maker's
  std::string platform = "Linux";  // "Mac", "Windows" or "Linux"
  std::filesystem::path data_dir;
  HttpSetup http;
};

// Requires the state lock.
CheckContext prepare_update_check(const StateLock&);

// "current" when `remote` is empty, "behind" when `local` is empty, else "behind" exactly when
// local compares lower than remote (a shop ahead of the feed is "current").
std::string version_status(std::string_view local, std::string_view remote);

// False when the request asks for patterns only: the body's `scope`, else `kind`, else `check`
// (trimmed, lower case), else the same query parameters, is "patterns", "pattern", "catalog" or
// "kits".
bool _updates_scope_include_app(const Json& payload,
                                const std::multimap<std::string, std::string>& query);

// The reply when no feed is published yet (`configured` false, `ok` true).
Json not_configured_reply(const CheckContext& ctx);

// The check's reply from an already fetched manifest (no network of its own, except the
// program's update check when one is registered).
Json check_reply(const CheckContext& ctx, const FetchedManifest& fetched, bool include_app);

// Fetches the manifest and gives check_reply.
Json check_updates(const CheckContext& ctx, bool include_app = true);

// Attaches the program's update status to a reply that has none (the not-configured and failure
// replies), and the defaults `new_kit_count` 0 and `pattern_notes` "".
Json _enrich_update_payload(const CheckContext& ctx, Json payload);

// The check with its scope applied: the program's status included, or the patterns-only stub.
Json _run_updates_check(const CheckContext& ctx, bool include_app);

}  // namespace vm
