/*
 * Keeps the shop's settings record in memory under the state lock and carries it to and from
 * settings.json, while secret values travel separately through a credential store. The start-up
 * order is read_settings_secrets without the state lock, then stage_settings_secrets and
 * load_settings_file with it, because the load consumes what was staged. The record begins as the
 * defaults, the file is laid over them, and the secrets come last.
 */
#include "app_shell/settings_store.h"

#include <array>
#include <mutex>
#include <utility>

#include "app_shell/credentials.h"
#include "app_shell/settings_rules.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace vm {
namespace {

// The built-in cloud project; shops may point elsewhere through their settings.
constexpr const char* BUILTIN_CLOUD_URL = "https://vellumark-cloud.supabase.co";
// A publishable key of the cloud's form: "sb_publishable_" and 31 more characters (46 in all).
constexpr const char* BUILTIN_CLOUD_KEY = "sb_publishable_Vellumark-desk-public-key-00001";

// The public addresses used while a service's setting is blank.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> BUILTIN_SERVICE_URLS = {{
    {"vin_decoder_url", "https://vpic.nhtsa.dot.gov/api/vehicles/"},
    {"card_api_url", "https://api.stripe.com"},
    {"google_oauth_authorize_url", "https://accounts.google.com/o/oauth2/v2/auth"},
    {"google_oauth_token_url", "https://oauth2.googleapis.com/token"},
    {"google_userinfo_url", "https://openidconnect.googleapis.com/v1/userinfo"},
    {"geocoder_url", "https://nominatim.openstreetmap.org/search"},
    {"web_search_url", "https://api.duckduckgo.com/"},
    {"pattern_feed_url", "https://updates.vellumark.app/patterns/latest.json"},
    {"app_update_feed_url", "https://updates.vellumark.app/desk/version.json"},
}};

StateSlot<ShopSettings> g_settings;
StateSlot<SettingsSecretsRead> g_staged_secrets;

// The store of the data folder in use, guarded by a mutex of its own (never the state lock).
std::mutex g_credentials_mutex;
std::shared_ptr<CredentialStore> g_credentials;

std::shared_ptr<CredentialStore> open_credentials(bool fresh) {
  const fs::path folder = paths().output;
  // Held while a store opens (which asks the Secret Service whether it answers, on D-Bus), so
  // that one folder never gets two stores; nobody holds the state lock when calling here.
  std::lock_guard<std::mutex> g(g_credentials_mutex);
  // The cached store belongs to one folder: when the data folder changes from A to B, its path
  // under A no longer matches and a store for B is opened. A fresh open replaces even a matching
  // store.
  if (fresh || !g_credentials || g_credentials->file_path() != folder / CREDENTIALS_FILE)
    g_credentials = std::make_shared<CredentialStore>(folder);
  return g_credentials;
}

bool holds_secret_key(const Json& stored) {
  if (!stored.is_object()) return false;
  // Tests for the key, not its value: a settings.json holding a secret key with blank text still
  // counts, so the load rewrites the file without it.
  for (auto k : SECRET_SETTING_KEYS)
    if (stored.contains(std::string(k))) return true;
  return false;
}

}  // namespace

const std::vector<std::string>& secret_setting_keys() {
  static const std::vector<std::string> keys(SECRET_SETTING_KEYS.begin(),
                                             SECRET_SETTING_KEYS.end());
  return keys;
}

Json settings_defaults() { return shop_settings_defaults(BUILTIN_CLOUD_URL, BUILTIN_CLOUD_KEY); }

std::string builtin_service_url(std::string_view key) {
  for (const auto& [k, url] : BUILTIN_SERVICE_URLS)
    if (k == key) return std::string(url);
  return {};
}

ShopSettings::ShopSettings() : doc_(settings_defaults()) {}

const Json& ShopSettings::value(const std::string& key) const {
  // One shared null gives a missing key a reference that stays valid; a found value's reference
  // points into the record and must not be kept across a change to it.
  static const Json none;
  auto it = doc_.find(key);
  return it == doc_.end() ? none : *it;
}

std::string ShopSettings::text(const std::string& key) const { return as_text(value(key)); }

void ShopSettings::set(const std::string& key, Json value) { doc_[key] = std::move(value); }

void ShopSettings::erase(const std::string& key) { doc_.erase(key); }

void ShopSettings::merge(const Json& stored) {
  if (!stored.is_object()) return;
  // The merge is shallow: a stored object replaces the default one whole, and a stored null hides
  // the default too, so text() then gives blank.
  for (auto it = stored.begin(); it != stored.end(); ++it) doc_[it.key()] = it.value();
}

std::string ShopSettings::service_url(std::string_view key) const {
  std::string url = trim(text(std::string(key)));
  return url.empty() ? builtin_service_url(key) : url;
}

ShopSettings& shop_settings(const StateLock& lock) { return g_settings.get(lock); }

std::shared_ptr<CredentialStore> settings_credentials() { return open_credentials(false); }

SettingsSecretsRead read_settings_secrets() {
  SettingsSecretsRead out;
  out.done = true;
  std::shared_ptr<CredentialStore> store = open_credentials(true);
  const Json stored = _load_json(data_file("settings.json"), Json::object());
  out.file_had_secrets = holds_secret_key(stored);
  std::error_code ec;
  // With the Secret Service in use, an existing fallback file may still hold secrets to move. The
  // error-code form of exists turns a failed check into false instead of an exception.
  const bool fallback_copies =
      store->kind() == CREDENTIAL_STORE_SECRET_SERVICE && fs::exists(store->file_path(), ec);
  for (auto key : SECRET_SETTING_KEYS) {
    const std::string k(key);
    const std::string in_file = stored.is_object() ? as_text(member(stored, k)) : std::string();
    try {
      if (!in_file.empty()) {
        store->set(k, in_file);
        out.secrets[k] = in_file;
        continue;
      }
      if (std::optional<std::string> v = store->get(k)) {
        // Recorded before the copy below, so a failed move into the service still leaves the value
        // in the result.
        out.secrets[k] = *v;
        if (fallback_copies) store->set(k, *v);  // out of the private file, into the service
      }
    } catch (const std::exception& e) {
      // The texts of the store's failures name the key and the file, never the secret.
      logf("[settings] the secret {} stays where it was: {}", k, e.what());
      if (!in_file.empty()) {
        out.secrets[k] = in_file;
        out.unmoved.push_back(k);
      }
    }
  }
  // Asked after the loop, since the calls above may have changed which kind the store found.
  out.credential_store = store->kind();
  return out;
}

void stage_settings_secrets(const StateLock& lock, SettingsSecretsRead read) {
  g_staged_secrets.get(lock) = std::move(read);
}

void load_settings_file(const StateLock& lock) {
  ShopSettings& s = shop_settings(lock);
  const Json stored = _load_json(data_file("settings.json"), Json::object());
  s.merge(stored);
  // Taking the staged read empties the slot, so a later load without a new read cannot lay old
  // secrets over the record.
  SettingsSecretsRead staged = std::exchange(g_staged_secrets.get(lock), SettingsSecretsRead{});
  if (!staged.done) return;
  for (auto it = staged.secrets.begin(); it != staged.secrets.end(); ++it)
    s.set(it.key(), it.value());
  s.set_credential_store(staged.credential_store);
  // One refusal blocks the rewrite for all: if the file held two secrets and the store took one,
  // saving would strip both and lose the stored copy of the refused one. Left as it is, the file
  // is tried again at the next start-up.
  if (!staged.file_had_secrets || !staged.unmoved.empty()) return;
  try {
    save_settings_file(lock);
    log_line("[settings] secrets found in settings.json moved to the credential store");
  } catch (const std::exception& e) {
    logf("[settings] settings.json not rewritten without its secrets: {}", e.what());
  }
}

void save_settings_file(const StateLock& lock) {
  save_store(data_file("settings.json"), split_settings_secrets(shop_settings(lock).doc()).file);
}

}  // namespace vm
