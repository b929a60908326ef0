/*
 * Changes the settings record in three stages and builds the views of it that callers may see.
 * update_settings edits a copy under the state lock, writes changed secrets to the credential
 * store without it, then takes the lock again to apply the differences and save. A separate writer
 * mutex spans all three stages, so neither callback may call update_settings itself. The view
 * functions read the record under a lock the caller already holds.
 */
#include "app_shell/settings_update.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app_shell/credentials.h"
#include "app_shell/settings_store.h"
#include "core/text.h"

namespace vm {
namespace {

// Taken before the state lock by every settings change, held across its credential-store calls.
std::mutex g_settings_writer;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string secret_text(const Json& record, std::string_view key) {
  return as_text(member(record, key));
}

}  // namespace

SettingsRoomHooks& settings_room_hooks() {
  static SettingsRoomHooks hooks;
  return hooks;
}

Json settings_cloud_public(const StateLock& lock) {
  const ShopSettings& s = shop_settings(lock);
  const Json defaults = settings_defaults();
  std::string url = trim(s.text("supabase_url"));
  if (url.empty()) url = as_text(defaults["supabase_url"]);
  std::string key = trim(s.text("supabase_anon_key"));
  if (key.empty()) key = as_text(defaults["supabase_anon_key"]);
  const Json& enabled = s.value("project_portal_enabled");
  // A missing or non-boolean flag counts as enabled; only an explicit false turns the portal off.
  bool configured = !url.empty() && !key.empty() && !(enabled.is_boolean() && !enabled.get<bool>());
  return Json{{"url", url}, {"anon_key", key}, {"portal_configured", configured}};
}

Json settings_public(const StateLock& lock) {
  const ShopSettings& s = shop_settings(lock);
  SettingsViewInputs in;
  in.env_client_id = env("GOOGLE_OAUTH_CLIENT_ID");
  in.env_client_secret = env("GOOGLE_OAUTH_CLIENT_SECRET");
  const SettingsRoomHooks& hooks = settings_room_hooks();
  if (hooks.branding_view) in.branding = hooks.branding_view(lock, s.doc());
  in.credential_store = s.credential_store();
  return settings_public_view(s.doc(), in);
}

void update_settings(const std::function<bool(const StateLock&, Json& record)>& change,
                     const std::function<void(const StateLock&)>& committed) {
  std::lock_guard<std::mutex> writer(g_settings_writer);
  Json before, after;
  {
    StateLock lock = lock_state();
    before = shop_settings(lock).doc();
    after = before;
    if (!change(lock, after)) return;
  }

  // The secrets, unlocked: the credential store may block on D-Bus.
  struct SecretChange {
    std::string key, before, after;
  };
  std::vector<SecretChange> secrets;
  for (const std::string& k : secret_setting_keys()) {
    // Compared as text, so a missing key and a null are both blank, and going from one to the
    // other causes no store call.
    std::string was = secret_text(before, k), now = secret_text(after, k);
    if (was != now) secrets.push_back({k, std::move(was), std::move(now)});
  }
  std::string kind;
  if (!secrets.empty()) {
    std::shared_ptr<CredentialStore> store = settings_credentials();
    size_t stored = 0;
    try {
      for (const SecretChange& c : secrets) {
        store->set(c.key, c.after);
        ++stored;
      }
    } catch (const std::exception& e) {
      // If the third of three writes fails, stored is 2, so entries 0 and 1 get their old values
      // back and the failed one is not written again.
      for (size_t i = 0; i < stored; ++i) {
        try {
          store->set(secrets[i].key, secrets[i].before);
        } catch (const std::exception&) {
          // The first failure is the one reported; the store already logged this one.
        }
      }
      throw std::runtime_error(std::string("The settings were not saved: ") + e.what());
    }
    kind = store->kind();
  }

  StateLock lock = lock_state();
  ShopSettings& s = shop_settings(lock);
  // Only the differences between the two copies are applied, because the lock was free meanwhile:
  // if this change set labor and another writer set last_tech, the new last_tech stays.
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto was = before.find(it.key());
    if (was == before.end() || *was != it.value()) s.set(it.key(), it.value());
  }
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key())) s.erase(it.key());
  // The kind is blank when no secret changed, and the one recorded earlier then stands.
  if (!kind.empty()) s.set_credential_store(kind);
  // The save writes from memory, so it must follow the changes above.
  save_settings_file(lock);
  committed(lock);
}

}  // namespace vm
