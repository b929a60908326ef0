/*
 * Turns the loosely written feed JSON into typed fields. read_feed_manifest pulls values through
 * small helpers that try a current key before its older name and pass over blank ones, so an empty
 * new key does not hide a filled old one. _feed_download reads the raw document instead, because
 * the address keys it tries depend on the platform. No state is kept between calls.
 */
#include "updates/feed_manifest.h"

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "core/text.h"

namespace vm {
namespace {

// The first of `keys` whose value is non-empty text after trimming.
std::string first_text(const Json& doc, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string t = trim(as_text(member(doc, k)));
    if (!t.empty()) return t;
  }
  return "";
}

// Numbers and booleans count as values, so a 0 or false under the first key still wins over the
// older key.
bool empty_value(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return trim(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The first of `keys` with a value that is not null, blank text or an empty container.
Json first_value(const Json& doc, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const Json& v = member(doc, k);
    if (!empty_value(v)) return v;
  }
  return Json();
}

// Presence and value are kept apart: "many" gives present true with no integer, which new_kits in
// the update check treats differently from a missing field.
FeedCount count_of(const Json& doc, const char* key) {
  const Json& v = member(doc, key);
  return FeedCount{!v.is_null(), feed_integer(v)};
}

}  // namespace

std::optional<long long> feed_integer(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // 9e15 lies below 2^53, where a double still holds whole numbers exactly, so the cast neither
    // rounds nor overflows: 12.0 gives 12, while 12.5 gives nothing.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
      return static_cast<long long>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    std::string t = trim(value.get_ref<const std::string&>());
    // from_chars accepts a minus sign but no plus, so "+7" must lose its sign first.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    long long n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The parse must reach the end of the text: "12 kits" stops after 12 and is refused, as is a
    // number too large for long long.
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return n;
  }
  return std::nullopt;
}

std::string feed_address(const Json& value) {
  if (value.is_object()) return trim(as_text(member(value, "url")));
  if (value.is_string()) return trim(value.get_ref<const std::string&>());
  return "";
}

FeedManifest read_feed_manifest(const Json& doc) {
  FeedManifest m;
  // The early return leaves doc as its default empty object, not as the value that was passed in.
  if (!doc.is_object()) return m;
  m.doc = doc;
  m.catalog_version = first_text(doc, {"catalog_version", "patterns_version"});
  m.catalog_url = trim(as_text(member(doc, "catalog_url")));
  m.kits_url = trim(as_text(member(doc, "kits_url")));
  m.film_catalog_url = trim(as_text(member(doc, "film_catalog_url")));
  m.kit_count = count_of(doc, "kit_count");
  m.new_kit_count = count_of(doc, "new_kit_count");
  m.added_kits = count_of(doc, "added_kits");
  m.app_version = first_text(doc, {"app_version", "version"});
  m.notes = first_value(doc, {"notes", "release_notes"});
  m.pattern_notes = first_value(doc, {"pattern_notes", "patterns_notes"});
  m.whats_new = first_value(doc, {"whats_new", "whats_new_and_improved"});
  m.whats_coming = first_value(doc, {"whats_coming", "coming"});
  return m;
}

bool _feed_has_pattern_fields(const Json& data) {
  if (!data.is_object()) return false;
  for (const char* k :
       {"catalog_version", "patterns_version", "catalog_url", "kits_url", "film_catalog_url"})
    if (!trim(as_text(member(data, k))).empty()) return true;
  return false;
}

std::string _feed_download(const Json& data, const std::string& platform) {
  auto first = [&](std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      std::string url = feed_address(member(data, k));
      if (!url.empty()) return url;
    }
    return std::string();
  };
  std::string url;
  if (platform == "Mac") url = first({"mac_url", "dmg_url", "mac", "app_url"});
  if (platform == "Windows") url = first({"win_url", "msi_url", "exe_url", "win"});
  // Reached with an empty url on Linux, and on a Mac or Windows when none of the system's own keys
  // held an address.
  if (url.empty()) url = first({"download_url", "url", "installer_url"});
  return url;
}

}  // namespace vm
