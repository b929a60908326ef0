// The update feed's manifest: the JSON object of `latest.json` (patterns, and possibly the
// program) or `version.json` (the program only). Every field is optional and several have an
// older name read in their place; the manifest stays an open document because the program's own
// update check reads further fields of it.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace vm {

// A count field of the manifest (`kit_count`, `new_kit_count`, `added_kits`).
struct FeedCount {
  bool present = false;              // the field holds something other than null
  std::optional<long long> integer;  // its value when it reads as a whole number
};

struct FeedManifest {
  Json doc = Json::object();  // the manifest as fetched
  std::string catalog_version;   // `catalog_version`, else `patterns_version` (trimmed)
  std::string catalog_url;       // the published catalog.json, or a zip holding it
  std::string kits_url;          // a zip of kit files
  std::string film_catalog_url;  // a published film catalog (JSON)
  FeedCount kit_count;           // kits in the published catalog
  FeedCount new_kit_count;       // new kits to announce
  FeedCount added_kits;          // the older name of the same count
  std::string app_version;       // `app_version`, else `version` (trimmed)
  Json notes;                    // `notes`, else `release_notes` (null when neither)
  Json pattern_notes;            // `pattern_notes`, else `patterns_notes`
  Json whats_new;                // `whats_new`, else `whats_new_and_improved`
  Json whats_coming;             // `whats_coming`, else `coming`
};

// Reads the fields of a manifest with their fallbacks; anything but an object reads as empty.
FeedManifest read_feed_manifest(const Json& doc);

// A whole number read leniently: JSON integers, floats without a fraction, and texts of an
// integer ("12", " -3 "); never a boolean.
std::optional<long long> feed_integer(const Json& value);

// A download address field: a text, or an object whose `url` holds the text (trimmed).
std::string feed_address(const Json& value);

// True when `data` is an object with a non-empty (trimmed) `catalog_version` or
// `patterns_version`, `catalog_url`, `kits_url` or `film_catalog_url`.
bool _feed_has_pattern_fields(const Json& data);

// The program's download address for `platform` ("Mac", "Windows" or "Linux"): on a Mac the
// first non-empty of `mac_url`, `dmg_url`, `mac`, `app_url`; on Windows of `win_url`,
// `msi_url`, `exe_url`, `win`; then, on any system, of `download_url`, `url`, `installer_url`.
std::string _feed_download(const Json& data, const std::string& platform);

}  // namespace vm
