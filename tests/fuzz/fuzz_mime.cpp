// libFuzzer target: the customer message writer over arbitrary header and body texts (split at
// NUL bytes: sender name, sender, recipient, subject, text, HTML, attachment name, attachment
// bytes). A message the checks let through has exactly one of each address header, every
// header line is a known header or a folded continuation (no header of the sender's choosing),
// all lines end in CRLF and no line is longer than the 998 bytes mail allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime.h"

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> f(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && f.size() < 8)
      f.emplace_back();
    else
      f.back().push_back(static_cast<char>(data[i]));
  }
  f.resize(8);
  vm::MailMessage m;
  m.from_name = f[0];
  m.from_email = f[1].empty() ? "shop@example.com" : f[1];
  m.to = f[2].empty() ? "ana@example.com" : f[2];
  m.subject = f[3];
  m.text = f[4];
  m.html = f[5];
  if (!f[6].empty() || !f[7].empty()) m.attachments.push_back({f[6], "application/pdf", f[7]});
  if (vm::mail_message_problem(m)) return 0;
  const std::string msg = vm::build_mime_message(m, "seed", "Mon, 21 Dec 2026 07:00:00 +0000", "<id@example.com>");
  const size_t end = msg.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  static const char* const known[] = {"From:", "To:", "Subject:", "Date:", "Message-ID:", "MIME-Version:",
                                      "Content-Type:", "Content-Transfer-Encoding:", "Reply-To:"};
  int to_headers = 0, from_headers = 0;
  size_t at = 0;
  while (at < end + 2) {
    size_t nl = msg.find("\r\n", at);
    std::string_view line(msg.data() + at, nl - at);
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) std::abort();
    if (line.size() > 998) std::abort();
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      bool ok = false;
      for (const char* k : known) ok = ok || starts_with_ci(line, k);
      if (!ok) std::abort();
      if (starts_with_ci(line, "To:")) ++to_headers;
      if (starts_with_ci(line, "From:")) ++from_headers;
    }
    at = nl + 2;
  }
  if (to_headers != 1 || from_headers != 1) std::abort();
  // The body: CRLF line ends only, and every line within the limit.
  for (size_t i = end + 4; i < msg.size(); ++i) {
    if (msg[i] == '\n' && msg[i - 1] != '\r') std::abort();
    if (msg[i] == '\r' && (i + 1 >= msg.size() || msg[i + 1] != '\n')) std::abort();
  }
  size_t line_start = 0;
  for (size_t i = 0; i < msg.size(); ++i)
    if (msg[i] == '\n') {
      if (i - line_start > 999) std::abort();
      line_start = i + 1;
    }
  return 0;
}
