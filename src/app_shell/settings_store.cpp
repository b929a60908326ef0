#include "app_shell/settings_store.h"

#include "core/fs.h"
#include "core/text.h"

namespace vm {
namespace {

// The built-in cloud project; shops may point elsewhere through their settings.
constexpr const char* BUILTIN_CLOUD_URL = "https://vellumark-cloud.supabase.co";
constexpr const char* BUILTIN_CLOUD_KEY = "sb_publishable_Vellumark-desk-public-key-0001";

StateSlot<ShopSettings> g_settings;

}  // namespace

const std::vector<std::string>& secret_setting_keys() {
  static const std::vector<std::string> keys = {
      "smtp_password",         "google_oauth_client_secret", "google_oauth_refresh_token",
      "google_oauth_access_token", "portal_access_token",    "stripe_secret_key"};
  return keys;
}

Json settings_defaults() {
  return Json{{"payment_link", ""},
              {"labor", 75.0},
              {"update_url", ""},
              {"supabase_url", BUILTIN_CLOUD_URL},
              {"supabase_anon_key", BUILTIN_CLOUD_KEY},
              {"smtp_from_name", ""},
              {"smtp_from_email", ""},
              {"smtp_host", ""},
              {"smtp_port", 587},
              {"smtp_security", "starttls"},
              {"smtp_user", ""},
              {"smtp_password", ""},
              {"smtp_provider", ""},
              {"smtp_auth_mode", "password"},
              {"google_oauth_client_id", ""},
              {"google_oauth_client_secret", ""},
              {"google_oauth_refresh_token", ""},
              {"google_oauth_access_token", ""},
              {"google_oauth_token_expiry", 0},
              {"google_oauth_email", ""},
              {"shop_location", ""},
              {"labor_radius_miles", 150},
              {"shop_lat", nullptr},
              {"shop_lon", nullptr},
              {"shop_name", ""},
              {"shop_address", ""},
              {"shop_phone", ""},
              {"shop_email", ""},
              {"shop_website", ""},
              {"invoice_accent", "#c2410c"},
              {"invoice_footer", ""},
              {"project_portal_enabled", true},
              {"portal_organization_id", ""},
              {"portal_access_token", ""}};
}

ShopSettings::ShopSettings() : doc_(settings_defaults()) {}

const Json& ShopSettings::value(const std::string& key) const {
  static const Json none;
  auto it = doc_.find(key);
  return it == doc_.end() ? none : *it;
}

std::string ShopSettings::text(const std::string& key) const { return as_text(value(key)); }

void ShopSettings::set(const std::string& key, Json value) { doc_[key] = std::move(value); }

void ShopSettings::merge(const Json& stored) {
  if (!stored.is_object()) return;
  for (auto it = stored.begin(); it != stored.end(); ++it) doc_[it.key()] = it.value();
}

Json ShopSettings::public_view() const {
  Json view = doc_;
  for (const auto& k : secret_setting_keys())
    if (view.contains(k)) view[k] = "";
  return view;
}

ShopSettings& shop_settings(const StateLock& lock) { return g_settings.get(lock); }

void load_settings_file(const StateLock& lock) {
  ShopSettings& s = shop_settings(lock);
  s.merge(_load_json(data_file("settings.json"), Json::object()));
  Json secrets = _load_json(data_file(".credentials.json"), Json::object());
  if (secrets.is_object())
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
      if (!as_text(it.value()).empty()) s.set(it.key(), it.value());
}

void save_settings_file(const StateLock& lock) {
  Json record = shop_settings(lock).doc();
  // Until the desktop credential store is wired in, secrets live in a file only the user can
  // read, never in settings.json.
  Json secrets = Json::object();
  for (const auto& k : secret_setting_keys()) {
    if (record.contains(k)) {
      if (!as_text(record[k]).empty()) secrets[k] = record[k];
      record.erase(k);
    }
  }
  save_store(data_file("settings.json"), record);
  fs::path secret_file = data_file(".credentials.json");
  if (!secrets.empty() || fs::exists(secret_file)) {
    atomic_write(secret_file, dump_store(secrets), /*private_file=*/true);
  }
}

}  // namespace vm
