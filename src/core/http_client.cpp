/*
 * Makes blocking HTTP calls through libcurl. The GET, JSON and form helpers choose a method, body
 * and content type and pass them to http_request, which checks the scheme, sets up a handle,
 * performs the transfer and turns the outcome into an HttpResponse. During the transfer libcurl
 * hands the body bytes to on_body, which fills the response through a Sink. Failures come back as
 * error text in the response. Calls share only libcurl's global setup, which runs once.
 */
#include "core/http_client.h"

#include "core/text.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vm {

namespace {

// call_once makes threads that arrive together wait until one of them has finished libcurl's
// process-wide setup.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What on_body and report need during one transfer. The pointers are borrowed from http_request's
// locals and arguments, which outlive the transfer. That function fills the fields by position, so
// their order matters.
struct Sink {
  std::string* body;
  size_t max_bytes;
  bool truncated = false;
  CURL* curl = nullptr;
  const std::function<void(size_t, size_t)>* on_progress = nullptr;
};

void report(const Sink& sink) {
  if (sink.on_progress == nullptr || !*sink.on_progress) return;
  curl_off_t length = -1;
  if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  (*sink.on_progress)(sink.body->size(), length > 0 ? static_cast<size_t>(length) : 0);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // The min keeps the subtraction from wrapping below zero. With a cap of 10 and 8 bytes kept, a
  // chunk of 5 finds room for 2: those are appended, the body is marked truncated and the transfer
  // ends. A body of exactly 10 bytes is not truncated.
  size_t room = sink->max_bytes - std::min(sink->max_bytes, sink->body->size());
  if (n > room) {
    sink->body->append(data, room);
    sink->truncated = true;
    report(*sink);
    return 0;  // stops the transfer: what is past the cap is never read
  }
  sink->body->append(data, n);
  report(*sink);
  return n;
}

// The environment's no-proxy list with the loopback names added: a proxy never carries a call
// to this machine.
std::string no_proxy_list() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      list = v;
      break;
    }
  }
  // libcurl takes * as a wildcard for all hosts only when it is the whole list, so nothing may be
  // appended to it.
  if (trim(list) == "*") return "*";
  if (!list.empty()) list += ",";
  return list + "127.0.0.1,localhost,::1";
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.first, name)) return true;
  return false;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

HttpSetup desk_http_setup(std::string_view app_version, std::filesystem::path trust_file) {
  return HttpSetup{"Vellumark-Desk/" + std::string(app_version), std::move(trust_file)};
}

std::string form_escape(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that bytes from 0x80 shift to a valid index into hex: byte 0xC3 becomes %C3.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += form_escape(k);
    out += '=';
    out += form_escape(v);
  }
  return out;
}

HttpResponse http_request(const HttpSetup& setup, const std::string& method, const std::string& url,
                          std::string_view body, std::string_view content_type,
                          const HttpLimits& limits, const HttpHeaders& headers) {
  HttpResponse r;
  std::string scheme = lower(url.substr(0, url.find("://")));
  // Without :// the scheme above is the whole text, so a bare "http" would pass if the separator
  // were not tested too.
  if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    r.error = "Only http(s) URLs are allowed.";
    return r;
  }
  global_init();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) {
    r.error = "Could not start an HTTP request.";
    return r;
  }
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&r.body, limits.max_bytes, false, c, &limits.on_progress};
  // At least 1, because libcurl reads 0 as no time limit.
  const long timeout_ms = std::max<long>(1, static_cast<long>(limits.timeout.count()));
  const std::string no_proxy = no_proxy_list();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Certificates and host names are always checked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::error_code ec;
  const std::string trust = setup.trust_file.string();
  if (!trust.empty() && std::filesystem::is_regular_file(setup.trust_file, ec))
    curl_easy_setopt(c, CURLOPT_CAINFO, trust.c_str());
  if (!has_header(headers, "User-Agent"))
    curl_easy_setopt(c, CURLOPT_USERAGENT, setup.user_agent.c_str());

  std::unique_ptr<curl_slist, SlistFree> list;
  // curl_slist_append returns the list's head, or null on failure with the old list intact. The
  // old pointer must be released before the reset: for a non-empty list it is that same head, and
  // reset would free it.
  auto add = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head != nullptr) {
      (void)list.release();
      list.reset(head);
    }
  };
  for (const auto& [k, v] : headers) add(k + ": " + v);
  if (!content_type.empty() && !has_header(headers, "Content-Type"))
    add("Content-Type: " + std::string(content_type));
  // No one-second wait for a "100 Continue" before larger bodies.
  add("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const std::string m = upper(method);
  if (m == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (m != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (m != "GET") {  // a GET sends no body (libcurl would turn it into a POST)
    // Never a null pointer: libcurl would then read the body from standard input.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    // The view need not end in NUL and may contain NUL bytes, so the length is given. libcurl does
    // not copy the body, which must stay valid until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  CURLcode rc = curl_easy_perform(c);
  // Read even when the transfer failed, so a status of 200 can stand beside an error; success()
  // tests both for this reason.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct != nullptr)
    r.content_type = ct;
  r.truncated = sink.truncated;
  // on_body stops at the cap by returning 0, which libcurl reports as a write error. That is a
  // shortened reply, not a failure.
  if (rc == CURLE_WRITE_ERROR && sink.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    r.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    r.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!r.error.empty() && (r.error.back() == '\n' || r.error.back() == '\r'))
      r.error.pop_back();
    // A reply that stopped half-way is not a reply.
    r.body.clear();
    r.truncated = false;
  }
  return r;
}

HttpResponse http_get(const HttpSetup& setup, const std::string& url, const HttpLimits& limits,
                      const HttpHeaders& headers) {
  return http_request(setup, "GET", url, {}, {}, limits, headers);
}

HttpResponse http_post_json(const HttpSetup& setup, const std::string& url, const Json& body,
                            const HttpLimits& limits, const HttpHeaders& headers) {
  // The temporary text from dump_reply lives until http_request returns, as the borrowed body view
  // requires.
  return http_request(setup, "POST", url, dump_reply(body), "application/json", limits, headers);
}

HttpResponse http_post_form(const HttpSetup& setup, const std::string& url,
                            const FormFields& fields, const HttpLimits& limits,
                            const HttpHeaders& headers) {
  return http_request(setup, "POST", url, form_encode(fields), "application/x-www-form-urlencoded",
                      limits, headers);
}

}  // namespace vm
