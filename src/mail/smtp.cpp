/*
 * Submits one mail message through libcurl and reports success or failure in the returned
 * SmtpOutcome. smtp_submit first checks the host and the rule on unencrypted credentials, then
 * configures a fresh handle and blocks in curl_easy_perform. During that call libcurl pulls the
 * message through read_message and hands protocol lines to on_debug; both work on locals of
 * smtp_submit reached by pointer. After a failure, the refusal on_debug kept is joined to
 * libcurl's own reason. Calls share nothing but the one-time library start.
 */
#include "mail/smtp.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace vm {
namespace {

void init_curl_once() {
  // Concurrent first callers wait here until the one initialisation has finished, so no handle is
  // created before libcurl is ready.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Upload {
  const std::string* data;
  size_t pos = 0;
};

size_t read_message(char* buf, size_t size, size_t n, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t room = size * n;
  size_t left = up->data->size() - up->pos;
  // Copies at most what fits and at most what is left. With room for 65536, a 100000-byte message
  // goes out as 65536, then 34464, then 0, and that 0 tells libcurl the body has ended.
  size_t k = std::min(room, left);
  std::memcpy(buf, up->data->data() + up->pos, k);
  up->pos += k;
  return k;
}

// The server's last refusal ("535 5.7.8 ..."), from the lines it sent. What the client sends
// (which holds the credentials) is never looked at.
struct Transcript {
  std::string last_refusal;
  int refusal_code = 0;
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // Only lines received from the server pass; returning before `data` is read keeps the outgoing
  // AUTH exchange out of the transcript.
  if (type != CURLINFO_HEADER_IN) return 0;
  auto* t = static_cast<Transcript*>(user);
  std::string line = trim(std::string_view(data, size));
  // The length test must come first, since the next ones index three characters. Three confirmed
  // digits also mean std::stoi below cannot throw. "535 ..." is kept, "250 ..." is not, and a
  // later refusal replaces an earlier one.
  if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit((unsigned char)line[1]) &&
      std::isdigit((unsigned char)line[2])) {
    t->last_refusal = utf8_prefix(line, 300);
    t->refusal_code = std::stoi(line.substr(0, 3));
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool is_loopback_host(const std::string& raw) {
  std::string h = lower(trim(raw));
  // Brackets come off so that "[::1]" compares equal to "::1".
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  std::vector<std::string> parts = split_on(h, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts) {
    if (p.empty() || p.size() > 3) return false;
    for (char c : p)
      if (c < '0' || c > '9') return false;
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

SmtpOutcome smtp_submit(const SmtpConnection& conn, const std::string& from, const std::string& to,
                        const std::string& message) {
  SmtpOutcome out;
  const std::string host = trim(conn.host);
  const std::string security = lower(trim(conn.security));
  const bool with_credentials = !conn.password.empty() || !conn.bearer_token.empty();
  if (host.empty()) {
    out.error = "No mail server (SMTP host) is set.";
    return out;
  }
  // The host is pasted into a URL below, where these characters would end the host part or turn it
  // into user information.
  for (char c : host)
    if (c == '/' || c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= 0x20) {
      out.error = "The mail server name is not valid.";
      return out;
    }
  // A password or token goes over a connection that is not encrypted only to this computer.
  if (security == "none" && with_credentials && !is_loopback_host(host)) {
    out.error =
        "The mail server connection is not encrypted, so the password is not sent. Choose "
        "STARTTLS or SSL for this server.";
    return out;
  }
  init_curl_once();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) {
    out.error = "Could not start the mail client.";
    return out;
  }
  CURL* c = handle.get();
  // A colon marks a bare IPv6 address, which a URL needs in brackets: "::1" with port 587 becomes
  // "[::1]:587". The port is taken from conn.port alone.
  std::string host_part = host.find(':') != std::string::npos && host.front() != '['
                              ? "[" + host + "]"
                              : host;
  std::string url = std::string(security == "ssl" ? "smtps://" : "smtp://") + host_part + ":" +
                    std::to_string(conn.port);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transcript transcript;
  Upload upload{&message};
  std::string mail_from = "<" + from + ">";
  std::unique_ptr<curl_slist, SlistFree> rcpt(curl_slist_append(nullptr, ("<" + to + ">").c_str()));
  const long timeout_ms = static_cast<long>(conn.timeout.count()) * 1000L;
  const std::string trust = conn.trust_file.string();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // A server that stops answering for the connection time-out ends the exchange.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(conn.timeout.count()));
  // "*" turns proxies off for every host, including those named in environment variables.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, trust.c_str());
  // CURLUSESSL_ALL makes the upgrade mandatory: without it the transfer fails with
  // CURLE_USE_SSL_FAILED instead of going on in plain text.
  if (security == "starttls")
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  else if (security == "none")
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_message);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  // libcurl calls the debug function only in verbose mode, so without this no refusal would be
  // recorded.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transcript);
  std::string options;
  // A bearer token wins when a password is set too; with neither, no login is configured.
  if (!conn.bearer_token.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, conn.user.c_str());
    curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, conn.bearer_token.c_str());
    options = "AUTH=XOAUTH2";
    // The token goes with the AUTH command itself, as Gmail expects.
    curl_easy_setopt(c, CURLOPT_SASL_IR, 1L);
  } else if (!conn.password.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, conn.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, conn.password.c_str());
    if (!conn.mechanism.empty()) options = "AUTH=" + upper(trim(conn.mechanism));
  }
  if (!options.empty()) curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, options.c_str());

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    out.ok = true;
    return out;
  }
  // libcurl may leave the buffer empty, so the general text for the code stands in. The two cases
  // below replace either one.
  std::string reason = errbuf[0] ? trim(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_USE_SSL_FAILED)
    reason = "The mail server does not offer STARTTLS, so nothing was sent (a secure connection "
             "is required)";
  else if (rc == CURLE_OPERATION_TIMEDOUT)
    reason = "The mail server did not answer in time";
  out.reply_code = transcript.refusal_code;
  out.error = transcript.last_refusal.empty() ? reason : reason + ": " + transcript.last_refusal;
  return out;
}

}  // namespace vm
