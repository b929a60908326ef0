/*
 * Turns the feed's JSON into a version, a download with its checksum, or an error text.
 * fetch_manifest tries addresses in turn through _http_get, repairs the bytes and returns the
 * first JSON object; _pick_download and remote_version read their fields from such an object. Both
 * read addresses through field_url, so a plain text and an object with a url count alike. Values
 * of the wrong type are passed over instead of raising an error.
 */
#include "app_update/manifest.h"

#include <fmt/format.h>

#include <chrono>

#include "app_update/version.h"
#include "core/text.h"

namespace vm::app_update {
namespace {

// The size test comes first: without it the unsigned subtraction would wrap for a text shorter
// than the tail, and substr would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A download field's address: the text, or an object's `url` text.
std::string field_url(const Json& v) {
  if (v.is_string()) return trim(v.get<std::string>());
  if (v.is_object()) {
    const Json& u = member(v, "url");
    if (u.is_string()) return trim(u.get<std::string>());
  }
  return "";
}

bool is_sha256_hex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// An object without a usable sha256 of its own gives "" and does not fall back to the manifest's,
// which need not describe that file. A malformed digest is dropped in the same way.
std::string checksum_of(const Json& data, const Json& field) {
  const Json& v = field.is_object() ? member(field, "sha256") : member(data, "sha256");
  if (!v.is_string()) return "";
  std::string s = trim(v.get<std::string>());
  return is_sha256_hex(s) ? lower(s) : "";
}

// The system's own names come before the shared ones, so on Linux deb_url wins over download_url
// when both are set. A new SystemKind without a case here would get the shared names only.
std::vector<const char*> download_order(SystemKind system) {
  std::vector<const char*> order;
  switch (system) {
    case SystemKind::mac:
      order = {"dmg_url", "mac_url", "mac", "app_url"};
      break;
    case SystemKind::windows:
      order = {"exe_url", "msi_url", "win_url", "win"};
      break;
    case SystemKind::linux_desktop:
      order = {"deb_url"};
      break;
  }
  for (const char* k : {"download_url", "url", "installer_url"}) order.push_back(k);
  return order;
}

// Bytes as UTF-8 text: each byte that does not start a well-formed sequence becomes U+FFFD.
std::string utf8_replaced(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // C0, C1 and F5 upwards cannot start a well-formed sequence, and 80 to BF only continue one,
    // so they get length 0. The following bytes are left to is_valid_utf8.
    const size_t len = c < 0x80                 ? 1
                       : c >= 0xC2 && c < 0xE0  ? 2
                       : c >= 0xE0 && c < 0xF0  ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    if (len > 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after a broken start are looked at afresh: E2 82 41
      // becomes two U+FFFD and then A.
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string first_text(const Json& data, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const Json& v = member(data, k);
    if (v.is_string()) {
      std::string s = trim(v.get<std::string>());
      if (!s.empty()) return s;
    }
  }
  return "";
}

PickedDownload _pick_download(const Json& data, SystemKind system) {
  if (!data.is_object()) return {};
  for (const char* k : download_order(system)) {
    const Json& v = member(data, k);
    std::string url = field_url(v);
    if (!url.empty()) return PickedDownload{url, k, checksum_of(data, v)};
  }
  return {};
}

std::string remote_version(const Json& data, SystemKind system) {
  const std::string shared = first_text(data, {"app_version", "version", "vellumark_version"});
  auto from_names = [&](std::initializer_list<const char*> fields) {
    for (const char* f : fields) {
      std::string url = field_url(member(data, f));
      // The first address present decides, even when its name holds no version: the result is then
      // "" and the shared version applies, without a look at later fields.
      if (!url.empty()) return version_in_file_name(url);
    }
    return std::string();
  };
  std::string v;
  switch (system) {
    case SystemKind::mac:
      v = first_text(data, {"mac_version", "dmg_version"});
      if (v.empty()) v = from_names({"dmg_url", "mac_url"});
      break;
    case SystemKind::windows:
      v = first_text(data, {"win_version", "exe_version", "windows_version"});
      if (v.empty()) v = from_names({"exe_url", "win_url", "msi_url"});
      break;
    case SystemKind::linux_desktop:
      v = first_text(data, {"deb_version"});
      break;
  }
  return v.empty() ? shared : v;
}

bool manifest_usable(const Json& data, SystemKind system) {
  if (!data.is_object()) return false;
  return !first_text(data, {"app_version", "version"}).empty() ||
         !_pick_download(data, system).url.empty();
}

// An address with a query ends in neither name and gives ""; feed/latest.json/ gives
// feed/version.json.
std::string sibling_manifest(const std::string& url) {
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (ends_with(base, "latest.json"))
    return base.substr(0, base.size() - std::string_view("latest.json").size()) + "version.json";
  if (ends_with(base, "version.json"))
    return base.substr(0, base.size() - std::string_view("version.json").size()) + "latest.json";
  return "";
}

std::string url_host(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::string s = lower(url.substr(0, scheme));
  if (s != "https" && s != "http") return "";
  std::string authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Some URL parsers read a backslash as a slash and would see another host, so such an address
  // gets none.
  if (authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos)
    return "";
  // An IPv6 host keeps its brackets; its own colons would otherwise be taken for the port sign
  // below. [::1]:8080 gives [::1].
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? "" : lower(authority.substr(0, close + 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

HttpSetup updater_http_setup(const std::filesystem::path& trust_file) {
  return HttpSetup{"Vellumark-AppUpdate/1", trust_file};
}

Fetched _http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits) {
  HttpResponse r = http_get(setup, url, limits);
  Fetched out;
  out.status = r.status;
  // The body is handed on only for a successful reply, so a non-empty error goes with an empty
  // body. A truncated body is flagged, not refused.
  if (!r.transport_ok()) {
    out.error = r.error;
  } else if (!r.success()) {
    out.error = r.status == 404 ? std::string("HTTP error 404: Not Found")
                                : fmt::format("HTTP error {}", r.status);
  } else {
    out.body = std::move(r.body);
    out.truncated = r.truncated;
  }
  return out;
}

FetchedManifest fetch_manifest(const HttpSetup& setup, const std::vector<std::string>& urls) {
  HttpLimits limits;
  limits.timeout = std::chrono::seconds(10);
  std::string error;
  for (const auto& url : urls) {
    if (trim(url).empty()) continue;
    Fetched got = _http_get(setup, url, limits);
    if (!got.error.empty()) {
      // Each failure overwrites the one before, so the last one sets the text returned. The status
      // is judged before the text: 403 gives "Cloud feed not ready (403).", 500 gives "HTTP error
      // 500", and the search for 404 in the text serves failures without such a status.
      if (got.status == 404 || got.status == 400 || got.status == 403)
        error = fmt::format("Cloud feed not ready ({}).", got.status);
      else if (got.status >= 300)
        error = got.error;
      else if (got.error.find("404") != std::string::npos ||
               got.error.find("Not Found") != std::string::npos)
        error = "Cloud feed not ready (404).";
      else
        error = got.error;
      continue;
    }
    std::string_view body(got.body);
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    // Replacing bad bytes before parsing lets one stray byte cost a character instead of the whole
    // manifest.
    std::optional<Json> doc = parse_json(utf8_replaced(body));
    if (!doc || !doc->is_object()) {
      error = "Manifest was not a JSON object.";
      continue;
    }
    return FetchedManifest{std::move(doc), url, ""};
  }
  return FetchedManifest{std::nullopt, "", error.empty() ? "Cloud feed not ready." : error};
}

}  // namespace vm::app_update
