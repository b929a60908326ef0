// The shop's settings record (settings.json) and its one writer. The record is open: keys this
// version does not know stay as stored and survive every save.
#pragma once

#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The keys whose values never go into settings.json.
const std::vector<std::string>& secret_setting_keys();

// The defaults of the settings record, in their order.
Json settings_defaults();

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
  // Lays every key of `stored` over the record (start-up and migrations).
  void merge(const Json& stored);

  // Named reads used across the rooms.
  const Json& price_book() const { return value("price_book"); }  // the price book object
  const Json& labor() const { return value("labor"); }            // default labor charge, $
  std::string payment_link() const { return text("payment_link"); }
  std::string shop_location() const { return text("shop_location"); }
  std::string last_tech() const { return text("last_tech"); }
  std::string last_tech_id() const { return text("last_tech_id"); }

  // The record as the front end sees it: secret values blanked.
  Json public_view() const;

 private:
  Json doc_;
};

// The settings in memory (requires the state lock).
ShopSettings& shop_settings(const StateLock&);

// Reads settings.json over the defaults (keys of a stored object replace the defaults; unknown
// keys stay), then the secrets from the credential store (requires the state lock).
void load_settings_file(const StateLock&);

// Writes the settings to settings.json without the secret values, which go to the credential
// store (requires the state lock). Throws on a failed write.
void save_settings_file(const StateLock&);

}  // namespace vm
