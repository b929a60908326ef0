/*
 * Keeps the cloud address and key in the settings and turns them into requests. A caller takes a
 * cloud_connection under the state lock, lets go of the lock, and passes that copy to cloud_call.
 * Query values go through rest_value or rest_eq before they join a path. A failed request comes
 * back in CloudResult, while a failed settings write is only logged.
 */
#include "cloud/cloud_api.h"

#include "app_shell/outgoing.h"
#include "app_shell/settings_store.h"
#include "app_shell/settings_update.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace vm {
namespace {

// The cloud project the maker retired; shops still pointing at it are moved to the built-in one.
constexpr const char* RETIRED_PROJECT_ID = "qhxvbtmretired0desk";

// Call paths begin with a slash, so a base address that kept its own would give a double one.
std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void save_settings_quietly(const StateLock& lock) {
  try {
    save_settings_file(lock);
  } catch (const std::exception& e) {
    log_line(std::string("cloud settings: could not write settings.json: ") + e.what());
  }
}

// Every undecodable byte becomes U+FFFD.
std::string replace_bad_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // 80 to BF and F8 upwards match no pattern and get length 0. Other bad starts, such as C0, get
    // a length here and are left for is_valid_utf8 to refuse.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

void load_cloud_settings(const StateLock& lock) {
  Json file = _load_json(paths().root / "cloud_settings.json", Json::object());
  if (!file.is_object()) file = Json::object();
  ShopSettings& s = shop_settings(lock);
  const Json before_url = s.value("supabase_url"), before_key = s.value("supabase_anon_key");
  std::string url = trim(as_text(member(file, "supabase_url")));
  if (url.empty()) url = trim(s.text("supabase_url"));
  if (url.empty()) url = trim(as_text(settings_defaults()["supabase_url"]));
  s.set("supabase_url", url);
  std::string key = trim(as_text(member(file, "supabase_anon_key")));
  // Unlike the address, the key has no built-in fallback here; when both sources are empty the
  // setting is left as it is.
  if (key.empty()) key = trim(s.text("supabase_anon_key"));
  if (!key.empty()) s.set("supabase_anon_key", key);
  // Written only when the values changed, so a start-up leaves an untouched settings.json alone.
  if (s.value("supabase_url") != before_url || s.value("supabase_anon_key") != before_key)
    save_settings_quietly(lock);
}

Json cloud_public(const StateLock& lock) {
  ShopSettings& s = shop_settings(lock);
  // Address and key are replaced together, since a key belongs to one project. cloud_connection
  // reads through this function, so the change is made before a connection is copied.
  if (icontains(s.text("supabase_url"), RETIRED_PROJECT_ID)) {
    const Json defaults = settings_defaults();
    s.set("supabase_url", defaults["supabase_url"]);
    s.set("supabase_anon_key", defaults["supabase_anon_key"]);
    save_settings_quietly(lock);
  }
  return settings_cloud_public(lock);
}

CloudConnection cloud_connection(const StateLock& lock) {
  const Json pub = cloud_public(lock);
  CloudConnection c;
  c.url = without_trailing_slash(trim(as_text(pub["url"])));
  c.key = trim(as_text(pub["anon_key"]));
  c.portal_configured = truthy(pub["portal_configured"]);
  return c;
}

Json CloudResult::json() const {
  auto j = parse_json(body);
  return j ? *j : Json();
}

CloudResult cloud_call(const CloudConnection& conn, const CloudCall& call) {
  CloudResult r;
  if (!conn.usable()) {
    r.error = "Cloud not configured";
    return r;
  }
  // The apikey header carries the publishable key even when the call brings its own bearer.
  HttpHeaders headers = {{"apikey", conn.key},
                         {"Authorization", "Bearer " + (call.bearer.empty() ? conn.key : call.bearer)},
                         {"Accept", "application/json"}};
  // A further header replaces a standard one of the same name in any letter case, so accept
  // changes the value of Accept instead of being sent beside it.
  for (const auto& h : call.extra) {
    bool replaced = false;
    for (auto& have : headers)
      if (iequals(have.first, h.first)) have.second = h.second, replaced = true;
    if (!replaced) headers.push_back(h);
  }
  HttpLimits limits;
  limits.timeout = call.timeout;
  limits.max_bytes = call.max_bytes;
  const std::string url = conn.url + call.path;
  HttpResponse resp;
  try {
    // A null body is sent as an empty one with no content type. The try covers the encoding too,
    // so an exception there also becomes an error text.
    const std::string body = call.body.is_null() ? std::string() : dump_reply(call.body);
    resp = http_request(shop_http_setup(), call.method, url, body,
                        call.body.is_null() ? "" : "application/json", limits, headers);
  } catch (const std::exception& e) {
    r.error = e.what();
    return r;
  }
  r.status = resp.status;
  r.timed_out = resp.timed_out;
  // Status and body are filled in before the failure checks, so a refused call still shows the
  // server's reply: a 409 gives ok false, error "HTTP 409" and the body.
  r.body = replace_bad_utf8(resp.body);
  if (!resp.transport_ok()) {
    r.error = resp.timed_out ? "Cloud request timed out after " +
                                   std::to_string(call.timeout.count()) + " s."
                             : resp.error;
    return r;
  }
  if (!resp.success()) {
    r.error = "HTTP " + std::to_string(resp.status);
    return r;
  }
  r.ok = true;
  return r;
}

std::string rest_value(std::string_view value) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that bytes from 80 up give a valid index into HEX: the bytes C3 A9 become
  // %C3%A9, and a dot becomes %2E.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string rest_eq(std::string_view value) { return "eq." + rest_value(value); }

// The text is repaired before the cut, so each replaced byte counts as one character toward n.
std::string clip_text(std::string_view text, size_t n) {
  return utf8_prefix(replace_bad_utf8(text), n);
}

bool is_https_address(std::string_view url) {
  const std::string u = trim(url);
  // 8 is the length of the scheme with its slashes, so a bare scheme is refused and u[8] below
  // exists.
  if (!starts_with_icase(u, "https://") || u.size() <= 8) return false;
  for (char c : u)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == 0x7f) return false;
  const char first = u[8];
  // One of these signs right after the scheme means that the host is missing, as with a third
  // slash or a port alone.
  return first != '/' && first != ':' && first != '@';
}

}  // namespace vm
