// The shop's settings record (settings.json), its secrets in the credential store, and the
// start-up read of both. The record is open: keys this version does not know stay as stored
// and survive every save. Changes that touch secrets go through update_settings
// (settings_update.h), which keeps the credential store's calls outside the state lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

class CredentialStore;

// The keys whose values never go into settings.json (SECRET_SETTING_KEYS).
const std::vector<std::string>& secret_setting_keys();

// The defaults of the settings record, in their order, with the built-in cloud project.
Json settings_defaults();

// The built-in public address of an outside service named in SERVICE_URL_SETTING_KEYS, or "".
std::string builtin_service_url(std::string_view key);

class ShopSettings {
 public:
  ShopSettings();

  // The whole record (defaults laid under the stored keys), secrets included.
  const Json& doc() const { return doc_; }
  // The value of a key, or null.
  const Json& value(const std::string& key) const;
  // The value as text ("" for null or a missing key).
  std::string text(const std::string& key) const;
  void set(const std::string& key, Json value);
  void erase(const std::string& key);
  // Lays every key of `stored` over the record (start-up and migrations).
  void merge(const Json& stored);

  // Named reads used across the rooms.
  const Json& price_book() const { return value("price_book"); }  // the price book object
  const Json& labor() const { return value("labor"); }            // default labor charge, $
  std::string payment_link() const { return text("payment_link"); }
  std::string shop_location() const { return text("shop_location"); }
  std::string last_tech() const { return text("last_tech"); }
  std::string last_tech_id() const { return text("last_tech_id"); }
  // The base address of an outside service: the setting `key` trimmed, else the built-in
  // public address. Callers read it at every call, so a change needs no restart.
  std::string service_url(std::string_view key) const;

  // Which credential store keeps the secrets ("secret-service" or "file"), as the last call to
  // it found; "" before the start-up opened one. Kept here so that views never call the store
  // (which may block on D-Bus) under the state lock.
  const std::string& credential_store() const { return credential_store_; }
  void set_credential_store(std::string kind) { credential_store_ = std::move(kind); }

 private:
  Json doc_;
  std::string credential_store_;
};

// The settings in memory (requires the state lock).
ShopSettings& shop_settings(const StateLock&);

// The credential store of the data folder in use, opened on first use (blocks on D-Bus: never
// call with the state lock held). Shared, so a call in flight keeps its store alive when a new
// start-up opens another.
std::shared_ptr<CredentialStore> settings_credentials();

// What start-up step 10 read from the credential store before it took the state lock.
struct SettingsSecretsRead {
  bool done = false;                 // the read ran
  Json secrets = Json::object();     // each secret key that has a value, with the value
  bool file_had_secrets = false;     // settings.json held a secret key (an older version wrote it)
  std::vector<std::string> unmoved;  // secret keys found in settings.json that the store refused
  std::string credential_store;      // the store's kind after the reads
};

// Start-up step 10, first half, run WITHOUT the state lock (it blocks on D-Bus): opens a new
// credential store for the data folder, reads every secret setting from it, and moves into it
// each secret still found in settings.json. A value in settings.json wins over the store's:
// this program never writes one there, so it comes from an older version run after the store
// was written. In Secret Service mode a secret left in the store's fallback file moves into the
// service. Start-up is single-threaded here (the server is not running yet), so reading
// settings.json unlocked races with nobody. Never throws: a secret the store refuses is logged
// by name and stays where it was.
SettingsSecretsRead read_settings_secrets();

// Hands the read to the start-up's load_settings_file (requires the state lock).
void stage_settings_secrets(const StateLock&, SettingsSecretsRead read);

// Start-up step 10, second half (requires the state lock): settings.json laid over the
// defaults (stored keys win; unknown keys stay), then the staged secrets. When settings.json
// held secret keys and the store took every one, the file is rewritten at once without them
// (atomically). Without a staged read (a test that loads the file alone) the file is not
// rewritten here, and secrets found in it are only in memory.
void load_settings_file(const StateLock&);

// Writes settings.json: the whole record less its secret keys (requires the state lock).
// Secret values never go to the file: a writer that changes a secret uses update_settings.
// Throws on a failed write.
void save_settings_file(const StateLock&);

}  // namespace vm
