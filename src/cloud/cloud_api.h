// The one connection to the maker's cloud project (a hosted database with a REST interface over
// its tables and server functions): the base address and publishable key, the headers every
// call carries, the time limits and the failure texts. Every cloud call of the program goes
// through cloud_call.
//
// Thread rule: cloud_connection and load_cloud_settings require the state lock; cloud_call
// blocks on the network and must be called WITHOUT it. A call never throws: every failure is a
// result with `ok` false and an error text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/http_client.h"
#include "core/json.h"

namespace vm {

inline constexpr const char* PORTAL_FUNCTION_PATH = "/functions/v1/project-api";
inline constexpr const char* PATTERN_REQUESTS_PATH = "/rest/v1/shop_pattern_requests";
inline constexpr const char* JOBS_PATH = "/rest/v1/jobs";

// What a call needs of the settings, copied under the lock.
struct CloudConnection {
  std::string url;   // base address, trailing "/" removed
  std::string key;   // publishable key
  bool portal_configured = false;
  bool usable() const { return !url.empty() && !key.empty(); }
};

// `cloud_settings.json` beside the program (ROOT) laid over the stored `supabase_url` and
// `supabase_anon_key` (a non-empty file value wins; the key is stored only when non-empty), then
// settings.json written (a failed write is ignored). Start-up step 13 and before every upload.
void load_cloud_settings(const StateLock&);
// {"url", "anon_key", "portal_configured"}: the settings' values, else the built-in ones. An
// address naming the retired cloud project is replaced by the built-in address and key, which
// are stored in the settings.
Json cloud_public(const StateLock&);
CloudConnection cloud_connection(const StateLock&);

// One call. `path` starts with "/" and may carry a query already encoded (see rest_value).
struct CloudCall {
  std::string method = "POST";
  std::string path;
  Json body;                     // sent as UTF-8 JSON when not null
  std::chrono::seconds timeout{15};
  std::string bearer;            // "Authorization: Bearer <bearer>"; "" = the publishable key
  HttpHeaders extra;             // further headers (Prefer, Accept)
  size_t max_bytes = 2'000'000;
};

struct CloudResult {
  bool ok = false;     // a reply with a 2xx status arrived
  long status = 0;     // HTTP status, 0 when none arrived
  std::string body;    // the reply body (UTF-8, undecodable bytes replaced)
  std::string error;   // why it failed: the transport's text, or "HTTP <status>"
  bool timed_out = false;
  // The body as JSON (null when it does not parse).
  Json json() const;
};

// Makes the call; with an unusable connection no request is made and the result says
// "Cloud not configured".
CloudResult cloud_call(const CloudConnection&, const CloudCall&);

// A value for a query of the REST interface, percent-encoded so that none of its characters
// (",", ")", ".", "*", "&", "=", "%", blanks, non-ASCII) can act as filter or query syntax:
// only letters, digits and "-_~" stay as they are.
std::string rest_value(std::string_view value);
// "eq." followed by the encoded value.
std::string rest_eq(std::string_view value);

// The first `n` characters (code points) of a UTF-8 text with undecodable bytes replaced.
std::string clip_text(std::string_view text, size_t n);

// Whether an address may be opened in the shop's browser: only https:// addresses with a host.
bool is_https_address(std::string_view url);

}  // namespace vm
