/*
 * Answers the HTTP routes of the program's own update and gives the pattern check a way to ask for
 * the program check. A request copies the settings into an AppUpdateEnv under the state lock, lets
 * the lock go, and only then calls the updater, whose result goes out as JSON. progress_route
 * needs no environment, since it asks the updater directly how far the download is. The routes and
 * the hook both build on app_update_env.
 */
#include "updates/app_update_routes.h"

#include "app_shell/outgoing.h"
#include "app_shell/router.h"
#include "app_shell/settings_store.h"
#include "core/text.h"
#include "updates/app_update_hook.h"

namespace vm {
namespace {

namespace au = app_update;

// The match is exact and case-sensitive: a name other than "Mac" or "Windows", even "windows",
// counts as desktop Linux.
au::SystemKind system_kind(const std::string& platform) {
  if (platform == "Mac") return au::SystemKind::mac;
  if (platform == "Windows") return au::SystemKind::windows;
  return au::SystemKind::linux_desktop;
}

// Host names separated by commas or blanks, lower case.
std::vector<std::string> host_list(const std::string& text) {
  // Semicolons split too: "CDN1;Host2, host3" becomes cdn1, host2, host3.
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ',' || c == ';') c = ' ';
  std::vector<std::string> out;
  for (const std::string& h : split_blank(spaced)) out.push_back(lower(h));
  return out;
}

// The environment is returned by value, so the lock is held only while it is filled and not while
// the updater works with it.
au::AppUpdateEnv unlocked_env() {
  return with_state([](const StateLock& lock) { return app_update_env(lock); });
}

Json with_version(Json reply) {
  reply["app_version"] = APP_VERSION;
  return reply;
}

Reply status_route(const Request&) {
  Json status = au::check_app_update(unlocked_env());
  Json reply = {{"ok", true}, {"app_version", APP_VERSION}};
  // The updater's keys are laid over the defaults, so an `ok` or `app_version` of its own wins.
  for (auto& [k, v] : status.items()) reply[k] = v;
  return json_reply(200, reply);
}

Reply download_route(const Request& req) {
  const std::string url = as_text(member(req.payload, "url"));
  const std::string version = as_text(member(req.payload, "version"));
  return json_reply(200, with_version(au::download_app_update(unlocked_env(), url, version)));
}

Reply open_route(const Request&) {
  return json_reply(200, with_version(au::open_pending_installer(unlocked_env())));
}

Reply install_route(const Request&) {
  return json_reply(200, with_version(au::install_on_restart(unlocked_env())));
}

Reply clear_route(const Request&) {
  return json_reply(200, with_version(au::clear_pending(unlocked_env())));
}

Reply progress_route(const Request&) {
  return json_reply(200, Json{{"ok", true}, {"progress", au::download_progress()}});
}

}  // namespace

au::AppUpdateEnv app_update_env(const StateLock& lock) {
  const ShopSettings& s = shop_settings(lock);
  au::AppUpdateEnv env;
  env.local_version = APP_VERSION;
  env.output_dir = paths().output;
  env.system = system_kind(platform_name());
  env.custom_feed = trim(s.text("update_url"));
  env.version_feed = s.service_url("app_update_feed_url");
  env.trust_file = tls_trust_file();
  env.allowed_hosts = host_list(s.text("app_update_download_hosts"));
  return env;
}

void register_app_update_routes() {
  router().any("/api/updates/app", status_route);
  router().any("/api/updates/app/status", status_route);
  router().post("/api/updates/app/download", download_route);
  router().post("/api/updates/app/open", open_route);
  router().post("/api/updates/app/install", install_route);
  router().post("/api/updates/app/clear", clear_route);
  router().get("/api/updates/app/progress", progress_route);
  // The pattern check asks the program's check with what it already read; the built-in feed,
  // the allowed hosts and the trust file come from the settings (the check runs unlocked).
  set_app_update_check([](const AppCheckArgs& args) {
    // Allowed hosts, version feed and trust file stay as the settings gave them. The other fields
    // are replaced by the caller's values, so this check looks at the same version, folder and
    // system as the pattern check that asked.
    au::AppUpdateEnv env = unlocked_env();
    env.local_version = args.app_version;
    env.output_dir = args.data_dir;
    env.system = args.is_mac       ? au::SystemKind::mac
                 : args.is_windows ? au::SystemKind::windows
                                   : au::SystemKind::linux_desktop;
    env.custom_feed = args.custom_feed;
    return au::check_app_update(env, args.manifest);
  });
}

}  // namespace vm
