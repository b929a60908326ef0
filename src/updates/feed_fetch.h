// Reading the update feed: the candidate manifest addresses, GET with the feed's limits, and the
// manifest fetch that walks the candidates.
//
// Thread rule: the fetches block on the network; never call them with the state lock held.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"

namespace vm {

// The maker's built-in feed (its latest.json), used when the setting `pattern_feed_url` is blank:
// the settings' built-in address of that service.
std::string founder_update_feed();

// The setup of every feed call: the program's outgoing setup (user agent
// "Vellumark-Desk/{APP_VERSION}", certificates checked against ROOT/cacert.pem when that file
// exists, else the system's store).
HttpSetup feed_http_setup();

// Manifest addresses in the order they are tried: the shop's `update_url` (trimmed) when set,
// then its sibling (a last "version.json" becomes "latest.json" and the other way round), then
// the built-in feed and its "version.json" sibling. Repeats are left out.
std::vector<std::string> _pattern_feed_candidate_urls(const std::string& update_url,
                                                      const std::string& builtin_feed);

// One GET: the body, or an error text ("HTTP error 404", the transport's reason, "Only http(s)
// URLs are allowed."). A body longer than `max_bytes` is cut there and flagged.
struct FeedBody {
  std::string body;
  bool truncated = false;
  std::string error;  // "" when a 2xx reply arrived
};
FeedBody _http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits);

// Bytes read as UTF-8 text (undecodable bytes become U+FFFD, a leading byte-order mark is
// dropped) and parsed; nullopt when that is not JSON.
std::optional<Json> feed_json_text(const std::string& bytes);

// `_http_get` with the default byte cap, then parsed as JSON.
struct FeedJson {
  std::optional<Json> value;
  std::string error;
};
FeedJson _http_json(const HttpSetup& setup, const std::string& url, const HttpLimits& limits);

// The manifest fetch: the first candidate whose object has pattern fields, else the last object
// seen, else nothing with the last error ("Cloud feed not ready." when none was recorded). A 404
// records "Cloud feed not ready (404).". A returned manifest carries an empty error.
struct FetchedManifest {
  std::optional<Json> manifest;
  std::string url;    // the address the manifest came from
  std::string error;  // "" when a manifest came
};
FetchedManifest _fetch_pattern_manifest(const HttpSetup& setup,
                                        const std::vector<std::string>& candidates);

}  // namespace vm
