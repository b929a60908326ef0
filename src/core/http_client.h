// Outgoing HTTP and HTTPS calls (libcurl): GET, JSON POST and form POST.
//
// Every call has a time limit for the whole exchange (connection, TLS, request and reply,
// however slowly the bytes come) and a cap on the reply body. HTTPS always verifies the
// server's certificate and host name: against the trust file when it exists at the time of the
// call (the program passes ROOT/cacert.pem), else against the system's store. Verification is
// never switched off. Only http:// and https:// addresses are fetched, redirects included.
//
// Thread rule: blocking; safe from any thread (each call has its own handle). Never call while
// holding the state lock.
#pragma once

#include "core/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Who calls: the user agent and the trust file, the same for every call of a module.
struct HttpSetup {
  std::string user_agent;            // the User-Agent header
  std::filesystem::path trust_file;  // used when it exists; empty or missing = the system store
};

// The desktop program's setup: user agent "Vellumark-Desk/{app_version}".
HttpSetup desk_http_setup(std::string_view app_version, std::filesystem::path trust_file);

// Limits of one call.
struct HttpLimits {
  std::chrono::milliseconds timeout = std::chrono::seconds(8);  // the whole exchange
  size_t max_bytes = 2'000'000;                                 // reply body bytes kept
  // Called as body bytes arrive: the bytes kept so far and the length the server announced
  // (0 when it gave none). Runs on the calling thread inside the transfer: keep it short and
  // never take the state lock in it.
  std::function<void(size_t received, size_t expected)> on_progress;
};

struct HttpResponse {
  long status = 0;           // the HTTP status of the last reply; 0 when none arrived
  std::string body;          // at most max_bytes bytes
  std::string content_type;  // the reply's Content-Type, or ""
  bool truncated = false;    // the body went on past max_bytes and was cut there
  bool timed_out = false;    // the time limit ran out
  std::string error;         // why no reply arrived ("" when one did); never holds the body sent

  bool transport_ok() const { return error.empty(); }
  bool success() const { return error.empty() && status >= 200 && status < 300; }
};

// GET `url`. `headers` are added (a "User-Agent" among them replaces the setup's).
HttpResponse http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits = {},
                      const HttpHeaders& headers = {});

// POST `body` as application/json (reply form of the JSON text).
HttpResponse http_post_json(const HttpSetup& setup, const std::string& url, const Json& body,
                            const HttpLimits& limits = {}, const HttpHeaders& headers = {});

// POST `fields` as application/x-www-form-urlencoded, in their order.
HttpResponse http_post_form(const HttpSetup& setup, const std::string& url,
                            const FormFields& fields, const HttpLimits& limits = {},
                            const HttpHeaders& headers = {});

// Any method ("GET", "POST", "PATCH", "PUT", "DELETE") with a raw body and its content type
// ("" sends none). A GET sends no body.
HttpResponse http_request(const HttpSetup& setup, const std::string& method, const std::string& url,
                          std::string_view body, std::string_view content_type,
                          const HttpLimits& limits = {}, const HttpHeaders& headers = {});

// A form value encoded as forms send it: letters, digits and "-._~" stay, a space becomes "+",
// every other byte "%XX"; and a whole form, "key=value" pairs joined by "&" ("a=1&b=x+y").
std::string form_escape(std::string_view value);
std::string form_encode(const FormFields& fields);

}  // namespace vm
