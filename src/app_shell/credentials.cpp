/*
 * Keeps named secrets in the desktop's Secret Service, or in a JSON file once that service is
 * absent or has failed. The constructor probes the service and sets a flag; get, set and erase
 * check the name, take the mutex, try the service while the flag holds, and fall through to the
 * file when the call fails. The file is read afresh on each access, and a change rewrites it
 * whole, so the mutex must cover both the read and the write.
 */
#include "app_shell/credentials.h"

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/time.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vm {

namespace {

const SecretSchema* schema() {
  // SECRET_SCHEMA_NONE makes lookups match the schema name as well as the attributes; the unused
  // attribute slots are zero-filled, which ends the list.
  static const SecretSchema s = {
      "org.vellumark.Desk",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

// Takes the GError's message and frees it.
std::string take_message(GError* err) {
  // The text is copied before the error that owns it is freed.
  std::string m = err != nullptr && err->message != nullptr ? err->message : "unknown failure";
  if (err != nullptr) g_error_free(err);
  return m;
}

std::string absolute_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Resolving links and dot segments gives one folder the same attribute however it was spelled; a
  // changed attribute would hide the items stored before.
  std::filesystem::path p =
      std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
  return (ec ? folder : p).string();
}

// Names reach libsecret as C strings, which end at the first NUL: "a\0b" would otherwise address
// the secret "a".
void check_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos)
    throw std::invalid_argument("A secret needs a name.");
}

// The fallback file as read: its object (empty when missing), and whether it held something
// other than a JSON object (its bytes are kept aside before it is first replaced).
struct FileContent {
  Json secrets = Json::object();
  bool exists = false;
  bool unreadable = false;
};

FileContent read_credentials(const std::filesystem::path& path) {
  FileContent out;
  // With O_NOFOLLOW a symbolic link in the file's place fails to open and so counts as unreadable,
  // not missing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as an empty store; any other failure is marked unreadable, so
    // that file_put sets the file aside before writing.
    if (errno == ENOENT) return out;
    out.exists = true;
    out.unreadable = true;
    return out;
  }
  out.exists = true;
  struct stat st {};
  // A copy made wider by hand (or by an older program) is narrowed back to the user only.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) out.unreadable = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Bytes from a read that broke off are not parsed, since they may be only part of the file.
  if (out.unreadable) return out;
  std::optional<Json> doc = parse_json(bytes);
  if (doc && doc->is_object()) {
    out.secrets = std::move(*doc);
  } else {
    out.unreadable = true;
  }
  return out;
}

}  // namespace

CredentialStore::CredentialStore(const std::filesystem::path& data_folder)
    : folder_(data_folder), folder_attr_(absolute_folder(data_folder)) {
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (svc != nullptr) {
    service_ = true;
    // Only the answer matters here; the later calls take no service object, so the reference is
    // given back.
    g_object_unref(svc);
  } else {
    logf("[credentials] no Secret Service ({}); secrets are kept in the private file {}",
         take_message(err), file_path().string());
  }
}

CredentialStore::~CredentialStore() = default;

std::string CredentialStore::kind() const {
  std::lock_guard<std::mutex> g(mutex_);
  return service_ ? CREDENTIAL_STORE_SECRET_SERVICE : CREDENTIAL_STORE_FILE;
}

std::filesystem::path CredentialStore::file_path() const { return folder_ / CREDENTIALS_FILE; }

// The callers hold mutex_, which guards service_. Nothing sets the flag again, so later calls go
// straight to the file.
void CredentialStore::service_call_failed(const char* what, const std::string& reason) {
  service_ = false;
  logf(
      "[credentials] the Secret Service failed to {} a secret ({}); secrets are kept in the "
      "private file {} from now on",
      what, reason, file_path().string());
}

std::optional<std::string> CredentialStore::get(std::string_view name) {
  check_name(name);
  std::lock_guard<std::mutex> g(mutex_);
  if (service_) {
    // A copy in the fallback file is the newer one: every store in the service removes it, so
    // it can only come from a run (or a part of this run) that the service did not serve.
    if (std::optional<std::string> kept = file_get(name)) return kept;
    std::string n(name);
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "name", n.c_str(), "folder",
                                               folder_attr_.c_str(), nullptr);
    if (err != nullptr) {
      service_call_failed("read", take_message(err));
    } else if (found != nullptr) {
      std::string secret(found);
      secret_password_free(found);
      return secret;
    }
    // No error and nothing found settles it: there is no such secret. After a failed call the file
    // answers instead.
    if (err == nullptr) return std::nullopt;
  }
  return file_get(name);
}

void CredentialStore::set(std::string_view name, std::string_view secret) {
  check_name(name);
  if (secret.empty()) {
    // Called before the lock is taken, because erase locks the same non-recursive mutex.
    erase(name);
    return;
  }
  if (secret.find('\0') != std::string_view::npos)
    throw std::invalid_argument("The secret " + std::string(name) + " holds a NUL character.");
  std::lock_guard<std::mutex> g(mutex_);
  if (service_) {
    std::string n(name), value(secret), label = "Vellumark " + n;
    GError* err = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &err, "name", n.c_str(),
                                                 "folder", folder_attr_.c_str(), nullptr);
    // The copy of the secret made for the call is wiped before its memory is given back.
    explicit_bzero(value.data(), value.size());
    if (stored && err == nullptr) {
      // Done only after the service has accepted the secret. A file copy left here would win in
      // get: with "old" in the file and "new" in the service, get would return "old".
      file_put(name, std::nullopt);
      return;
    }
    service_call_failed("store", err != nullptr ? take_message(err) : "refused");
  }
  file_put(name, secret);
}

void CredentialStore::erase(std::string_view name) {
  check_name(name);
  std::lock_guard<std::mutex> g(mutex_);
  if (service_) {
    std::string n(name);
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "name", n.c_str(), "folder",
                               folder_attr_.c_str(), nullptr);
    // The error decides, not the return value, which is also false when no item matched.
    if (err != nullptr) service_call_failed("remove", take_message(err));
  }
  // Runs in either mode, since a copy left in the file would be found by the next get.
  file_put(name, std::nullopt);
}

std::optional<std::string> CredentialStore::file_get(std::string_view name) {
  FileContent c = read_credentials(file_path());
  auto it = c.secrets.find(std::string(name));
  // A value that is not a string, or is empty, counts as no secret.
  if (it == c.secrets.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

void CredentialStore::file_put(std::string_view name, std::optional<std::string_view> secret) {
  const std::filesystem::path path = file_path();
  FileContent c = read_credentials(path);
  const std::string key(name);
  // Erasing a key that a readable or missing file does not hold touches nothing on disk.
  if (!secret && !c.secrets.contains(key) && !c.unreadable) return;
  if (c.unreadable && c.exists) {
    // Kept beside, with the mode it had (the user's only), rather than lost to the rewrite.
    std::filesystem::path kept = path;
    kept += ".corrupt-" + file_stamp(Clock::now());
    // A failed rename must stop here, or the write below would replace the unreadable bytes. After
    // it c.secrets is empty, so a set writes just its own key, while an erase goes on to the
    // unlink, where ENOENT is expected.
    if (::rename(path.c_str(), kept.c_str()) != 0)
      throw std::runtime_error("cannot set aside the unreadable credential file " + path.string() +
                               ": " + std::strerror(errno));
    logf("[credentials] the credential file could not be read; kept as {}", kept.string());
  }
  if (secret) {
    c.secrets[key] = std::string(*secret);
  } else {
    c.secrets.erase(key);
  }
  // Removing the last secret deletes the file rather than leaving an empty object.
  if (c.secrets.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("cannot remove " + path.string() + ": " + std::strerror(errno));
    return;
  }
  try {
    atomic_write(path, dump_store(c.secrets), /*private_file=*/true);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot keep the secret " + key + ": " + e.what());
  }
}

}  // namespace vm
