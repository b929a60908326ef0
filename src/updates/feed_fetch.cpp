/*
 * Finds and reads the JSON manifest of the update feed. Candidate addresses are built first, then
 * _fetch_pattern_manifest sends each through _http_json and _http_get until one carries pattern
 * fields. Failures are passed up as text in the result structs, and the caller tests `error`
 * before using a body or value. Reply bytes are repaired to valid UTF-8 before parsing.
 */
#include "updates/feed_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app_shell/outgoing.h"
#include "app_shell/settings_store.h"
#include "core/text.h"
#include "updates/feed_manifest.h"

namespace vm {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The same folder's other manifest, or "" when `url` names neither.
std::string sibling(const std::string& url) {
  // Trailing slashes are dropped before the name is compared, so "feed/version.json/" gives
  // "feed/latest.json". An address with a query after the file name has no sibling.
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (ends_with(base, "version.json"))
    return base.substr(0, base.size() - std::string_view("version.json").size()) + "latest.json";
  if (ends_with(base, "latest.json"))
    return base.substr(0, base.size() - std::string_view("latest.json").size()) + "version.json";
  return "";
}

void add_unique(std::vector<std::string>& list, const std::string& url) {
  if (url.empty() || std::find(list.begin(), list.end(), url) != list.end()) return;
  list.push_back(url);
}

// Appends one code point as UTF-8.
void put_utf8(std::string& out, unsigned cp) {
  // U+FFFD takes the three-byte branch and becomes EF BF BD.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD (one per bad byte).
std::string utf8_replaced(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte sets the length; stray continuation bytes, C0, C1 and F5 upward get 0 and
    // count as bad.
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = len > 0 && i + len <= s.size();
    // The shift leaves just the payload bits of the lead byte. For E2 82 AC the mask is 0F, giving
    // 2, then 0x82, then 0x20AC.
    unsigned cp = ok ? (c & (0x7F >> len)) : 0;
    for (int k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      put_utf8(out, 0xFFFD);
      // Moving on by a single byte keeps valid text after a broken sequence: C3 41 becomes U+FFFD
      // followed by "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string founder_update_feed() { return builtin_service_url("pattern_feed_url"); }

HttpSetup feed_http_setup() { return shop_http_setup(); }

std::vector<std::string> _pattern_feed_candidate_urls(const std::string& update_url,
                                                      const std::string& builtin_feed) {
  std::vector<std::string> out;
  const std::string custom = trim(update_url);
  if (!custom.empty()) {
    add_unique(out, custom);
    add_unique(out, sibling(custom));
  }
  const std::string builtin = trim(builtin_feed);
  add_unique(out, builtin);
  // The built-in address gets a sibling only if it names latest.json, while a custom one is
  // swapped in both directions.
  if (ends_with(builtin, "latest.json")) add_unique(out, sibling(builtin));
  return out;
}

FeedBody _http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits) {
  HttpResponse r = http_get(setup, url, limits);
  FeedBody out;
  if (!r.transport_ok()) {
    out.error = r.error;
  } else if (!r.success()) {
    // _fetch_pattern_manifest searches the error text for "404" and "Not Found", so this wording
    // must stay in step with it.
    out.error = r.status == 404 ? std::string("HTTP error 404: Not Found")
                                : fmt::format("HTTP error {}", r.status);
  } else {
    out.body = std::move(r.body);
    out.truncated = r.truncated;
  }
  return out;
}

std::optional<Json> feed_json_text(const std::string& bytes) {
  std::string_view view(bytes);
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return parse_json(utf8_replaced(view));
}

FeedJson _http_json(const HttpSetup& setup, const std::string& url, const HttpLimits& limits) {
  HttpLimits capped = limits;
  // The caller's byte cap is replaced by the default and only its other limits count.
  capped.max_bytes = HttpLimits{}.max_bytes;
  FeedBody got = _http_get(setup, url, capped);
  FeedJson out;
  if (!got.error.empty()) {
    out.error = got.error;
    return out;
  }
  out.value = feed_json_text(got.body);
  // The cut is named as the cause only when parsing failed.
  if (!out.value)
    out.error = got.truncated ? "The reply is larger than 2000000 bytes and was cut there."
                              : "The reply is not JSON.";
  return out;
}

FetchedManifest _fetch_pattern_manifest(const HttpSetup& setup,
                                        const std::vector<std::string>& candidates) {
  HttpLimits limits;
  limits.timeout = std::chrono::seconds(10);
  std::optional<Json> last;
  std::string last_url;
  std::string error;
  // Each failure overwrites `error`, so the last one is reported, and a failed candidate does not
  // stop the walk.
  for (const auto& url : candidates) {
    FeedJson got = _http_json(setup, url, limits);
    if (!got.error.empty()) {
      error = got.error.find("404") != std::string::npos ||
                      got.error.find("Not Found") != std::string::npos
                  ? "Cloud feed not ready (404)."
                  : got.error;
      continue;
    }
    if (!got.value->is_object()) {
      error = "Founder feed must be a JSON object.";
      continue;
    }
    if (_feed_has_pattern_fields(*got.value)) return FetchedManifest{std::move(got.value), url, ""};
    // An object without pattern fields is held back as second choice while later candidates are
    // tried. If none does better it is returned, and the errors of the others are dropped.
    last = std::move(got.value);
    last_url = url;
  }
  if (last) return FetchedManifest{std::move(last), last_url, ""};
  return FetchedManifest{std::nullopt, "", error.empty() ? "Cloud feed not ready." : error};
}

}  // namespace vm
