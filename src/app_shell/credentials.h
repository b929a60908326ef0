// Named secrets (mail password, card payment key, sign-in tokens) kept out of settings.json.
//
// The desktop's Secret Service (libsecret over the D-Bus session bus) keeps them when it answers:
// one item per secret, in the default collection, with the schema "org.vellumark.Desk" and the
// attributes `name` (the setting key) and `folder` (the data folder, so that two data folders,
// such as a development run's and the installed program's, or parallel test runs, keep apart
// what belongs to each). When no Secret Service answers (no session bus, no service on it, or a
// call that fails), they go to CREDENTIALS_FILE in the data folder instead, readable by the user
// only (created 0600, replaced atomically, never wider). `kind()` says which store is in use.
//
// Secret values never appear in log lines or exception texts; only the names do.
//
// Thread rule: every call may block on D-Bus (up to the bus's 25-second call time-out, longer
// when the desktop asks the user to unlock the keyring). Never call while holding the state lock:
// read what a route needs first, release the lock, then read or write the secrets. Calls on one
// store are serialised by its own mutex; keep one store per data folder in a process, since two
// stores on the same folder would each rewrite the fallback file.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// The fallback file's name inside the data folder.
inline constexpr const char* CREDENTIALS_FILE = ".credentials.json";
// The two answers of CredentialStore::kind().
inline constexpr const char* CREDENTIAL_STORE_SECRET_SERVICE = "secret-service";
inline constexpr const char* CREDENTIAL_STORE_FILE = "file";

class CredentialStore {
 public:
  // Asks the Secret Service once whether it answers (blocks on D-Bus; see the thread rule).
  explicit CredentialStore(const std::filesystem::path& data_folder);
  ~CredentialStore();
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // "secret-service" or "file". A Secret Service call that fails turns the store to "file"
  // for the rest of the run (one log line says why, without any secret).
  std::string kind() const;

  // The secret stored under `name`, or nullopt when there is none. In Secret Service mode a
  // secret left in the fallback file by an earlier run without the service is found too, and
  // wins over the service's copy (it is the newer one).
  std::optional<std::string> get(std::string_view name);

  // Stores `secret` under `name`, replacing any earlier one; an empty secret erases. In Secret
  // Service mode a copy left in the fallback file is removed. Throws std::runtime_error (the
  // text names the key and the file, never the secret) when the fallback file cannot be written.
  void set(std::string_view name, std::string_view secret);

  // Removes the secret stored under `name` (nothing happens when there is none). Throws as set.
  void erase(std::string_view name);

  // The fallback file of this store's data folder.
  std::filesystem::path file_path() const;

 private:
  void service_call_failed(const char* what, const std::string& reason);
  std::optional<std::string> file_get(std::string_view name);
  void file_put(std::string_view name, std::optional<std::string_view> secret);

  std::filesystem::path folder_;
  std::string folder_attr_;
  bool service_ = false;
  mutable std::mutex mutex_;
};

}  // namespace vm
