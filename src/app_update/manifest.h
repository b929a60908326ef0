// The program's side of the maker's feed: the manifest fields it reads, the download it picks
// for the running system with the checksum published for it, and the manifest fetch.
//
// Thread rule: fetch_manifest blocks on the network; nothing here touches the shop state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"

namespace vm::app_update {

enum class SystemKind { mac, windows, linux_desktop };

// The download the program takes for a system: the address, the manifest field it came from,
// and the SHA-256 published for that field (64 hexadecimal digits, lower case), or "" when the
// manifest publishes none (or one of another form).
struct PickedDownload {
  std::string url;
  std::string field;   // "dmg_url", "deb_url", "download_url", ...
  std::string sha256;  // lower case, or ""
};

// The first non-empty download field in the system's order: macOS dmg_url, mac_url, mac,
// app_url; Windows exe_url, msi_url, win_url, win; Linux deb_url; then on every system
// download_url, url, installer_url. A field is a text or an object whose `url` is the text. The
// checksum belongs to the picked field: an object's own `sha256`, else (a text field) the
// manifest's `sha256`.
PickedDownload _pick_download(const Json& data, SystemKind system);

// The remote version for the system: macOS mac_version, dmg_version, the version in the file
// name of dmg_url (else mac_url), else the shared one; Windows win_version, exe_version,
// windows_version, the file name of exe_url (else win_url, else msi_url), else the shared one;
// Linux deb_version, else the shared one. The shared version is app_version, else version, else
// vellumark_version.
std::string remote_version(const Json& data, SystemKind system);

// True when the manifest names a version or a download for the system: one a caller hands in
// is used instead of fetching.
bool manifest_usable(const Json& data, SystemKind system);

// The text of the first of `keys` that holds a non-empty text, or "".
std::string first_text(const Json& data, std::initializer_list<const char*> keys);

// The same folder's other manifest: a last "latest.json" (less any trailing "/") becomes
// "version.json" and the other way round; "" when the address names neither.
std::string sibling_manifest(const std::string& url);

// The lower-cased host of an https or http address, or "" when it has none or carries a user
// name ("https://a@b/" is refused rather than read as host b).
std::string url_host(const std::string& url);

// One GET with the program updater's setup. `error` is "" for a 2xx reply; else "HTTP error N"
// (with `status`) or the transport's reason.
struct Fetched {
  std::string body;
  bool truncated = false;
  long status = 0;
  std::string error;
};
Fetched _http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits);

// The setup of every updater call: user agent "Vellumark-AppUpdate/1" and the trust file.
HttpSetup updater_http_setup(const std::filesystem::path& trust_file);

// The first address (non-empty, in order) that answers a JSON object, with that address; else
// nothing and the last error ("Cloud feed not ready (404)." for a 404, 400 or 403 with its
// number, "Manifest was not a JSON object.", the failure's text), else "Cloud feed not ready.".
struct FetchedManifest {
  std::optional<Json> manifest;
  std::string url;
  std::string error;
};
FetchedManifest fetch_manifest(const HttpSetup& setup, const std::vector<std::string>& urls);

}  // namespace vm::app_update
