#include "app_shell/settings_store.h"

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/text.h"


namespace vm {

const std::vector<std::string>& secret_setting_keys() {
  static const std::vector<std::string> keys = {
      "smtp_password",         "google_oauth_client_secret", "google_oauth_refresh_token",
      "google_oauth_access_token", "portal_access_token",    "stripe_secret_key"};
  return keys;
}

void save_settings_file() {
  Json record = STATE()["settings"];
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
