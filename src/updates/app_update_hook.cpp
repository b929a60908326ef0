/*
 * Answers whether a newer program version exists, through the registered check if there is one and
 * otherwise from the manifest passed in.
 */
#include "updates/app_update_hook.h"

#include "kits/version_stamp.h"
#include "updates/feed_manifest.h"
#include "updates/update_check.h"

namespace vm {
namespace {

AppUpdateCheck& registered() {
  // Created on first use, so registration does not depend on the initialization order of globals.
  static AppUpdateCheck check;
  return check;
}

}  // namespace

void set_app_update_check(AppUpdateCheck check) { registered() = std::move(check); }

Json run_app_update_check(const AppCheckArgs& args) {
  if (registered()) return registered()(args);
  FeedManifest m = read_feed_manifest(args.manifest != nullptr ? *args.manifest : Json());
  const std::string platform = args.is_mac ? "Mac" : args.is_windows ? "Windows" : "Linux";
  // An empty manifest version, as when no manifest was passed, never counts as an update; equal or
  // newer running versions do not either.
  const bool available =
      !m.app_version.empty() && version_status(args.app_version, m.app_version) == "behind";
  return Json{{"ok", true},
              {"available", available},
              {"current_version", args.app_version},
              {"remote_version", m.app_version},
              {"download_url", _feed_download(m.doc, platform)},
              {"notes", m.notes.is_null() ? Json("") : m.notes},
              {"whats_new", m.whats_new.is_null() ? Json("") : m.whats_new},
              {"whats_coming", m.whats_coming.is_null() ? Json("") : m.whats_coming}};
}

}  // namespace vm
