/*
 * Builds the text of a mail message and checks the values that go into its headers.
 * mail_message_problem has to pass before build_mime_message, which copies an ASCII subject, the
 * sender name and the addresses into header lines without looking for line breaks. Bodies and
 * attachments are written as base64 in short lines, so binary data survives transport and no body
 * line can look like a boundary. attachment_from_file loads a file into the form the builder
 * takes.
 */
#include "mail/mime.h"

#include <fstream>
#include <iterator>

#include "core/crypto.h"
#include "core/text.h"

namespace vm {
namespace {

// Read as unsigned char: where char is signed, bytes from 0x80 up are negative and the test would
// miss them.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Base64 wrapped at 76 columns with CRLF, as MIME bodies are.
std::string wrapped_base64(std::string_view data) {
  std::string b = base64_encode(data);
  std::string out;
  out.reserve(b.size() + b.size() / 76 * 2 + 2);
  // Each line ends in CRLF, the last included, so a boundary can follow directly; 100 characters
  // give lines of 76 and 24. Empty data gives no line.
  for (size_t i = 0; i < b.size(); i += 76) {
    out.append(b, i, 76);
    out += "\r\n";
  }
  return out;
}

// RFC 2047 encoded words of at most 75 characters, split only between UTF-8 sequences.
std::string encoded_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // With the 12 characters of "=?UTF-8?B?" and "?=" a full word is 72 long, inside the limit of
    // 75. If byte 45 continues a character that starts at byte 44, the loop below moves end back
    // to 44 and the character goes whole into the next word.
    size_t end = std::min(text.size(), i + 45);  // 45 bytes -> 60 base64 characters
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    // Not UTF-8 (a run of continuation bytes longer than a word): split where the word ends.
    if (end == i) end = std::min(text.size(), i + 45);
    // A line break and a space fold the header; readers drop the gap between neighbouring encoded
    // words, so the text joins up again.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string header_text(std::string_view text) {
  return is_ascii(text) ? std::string(text) : encoded_words(text);
}

// A file name for Content-Disposition: printable ASCII without quotes or backslashes.
// At most MAX_FILENAME characters, the end (the extension) kept, so that the header lines that
// carry it stay far below mail's 998-octet line limit.
constexpr size_t MAX_FILENAME = 120;
std::string safe_filename(std::string_view name) {
  // Works by byte, so a two-byte letter becomes two underscores.
  std::string out;
  for (unsigned char c : name)
    out += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  if (out.size() > MAX_FILENAME) {
    const size_t dot = out.rfind('.');
    // An ending counts as an extension only up to 10 characters with its dot. A 200-character name
    // ending in ".pdf" keeps 116 characters from the front and these 4, 120 in all.
    const size_t keep = (dot != std::string::npos && out.size() - dot <= 10) ? out.size() - dot : 0;
    out = out.substr(0, MAX_FILENAME - keep) + out.substr(out.size() - keep);
  }
  return out.empty() ? std::string("attachment") : out;
}

// Writes one part but no closing boundary, which the caller adds after the last. The text before
// it has to end in CRLF so that the boundary starts a line.
void append_part(std::string& out, std::string_view boundary, std::string_view content_type,
                 std::string_view data, std::string_view disposition = {}) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Transfer-Encoding: base64\r\n";
  if (!disposition.empty()) {
    out += "Content-Disposition: ";
    out += disposition;
    out += "\r\n";
  }
  out += "\r\n";
  out += wrapped_base64(data);
}

}  // namespace

// Bytes from 0x80 up pass, so UTF-8 text is accepted, and so is a tab.
std::optional<std::string> header_text_problem(std::string_view value, std::string_view what) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n')
      return std::string(what) + " must be a single line (no line breaks).";
    if (c < 0x20 && c != '\t') return std::string(what) + " must not hold control characters.";
    if (c == 0x7F) return std::string(what) + " must not hold control characters.";
  }
  return std::nullopt;
}

std::optional<std::string> single_address_problem(std::string_view address, std::string_view what) {
  if (auto p = header_text_problem(address, what)) return p;
  std::string_view a = trim_view(address);
  // The last "@" must also be the first, so "a@b@c" is refused. The check looks at the trimmed
  // address, the form the headers use too.
  size_t at = a.rfind('@');
  // 254 octets is the longest address mail can carry (a path of 256 with its brackets).
  bool bad = a.empty() || a.size() > 254 || at == 0 || at == std::string_view::npos ||
             at + 1 >= a.size() || a.find('@') != at;
  for (char c : a)
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '<' || c == '>' || c == '"' ||
        c == '(' || c == ')' || c == '[' || c == ']' || c == '\\' || c == ':')
      bad = true;
  if (bad) return std::string(what) + " must be one e-mail address (name@example.com).";
  return std::nullopt;
}

// Stops at the first problem. The lengths count bytes, not characters.
std::optional<std::string> mail_message_problem(const MailMessage& m) {
  if (auto p = single_address_problem(m.from_email, "The sender address")) return p;
  if (auto p = header_text_problem(m.from_name, "The sender name")) return p;
  if (auto p = single_address_problem(m.to, "The recipient address")) return p;
  if (auto p = header_text_problem(m.subject, "The subject")) return p;
  // A header line may not pass 998 characters; this leaves room for the name and folding.
  if (m.subject.size() > MAX_SUBJECT_BYTES) return std::string("The subject is too long.");
  // The name goes unfolded into the From line when it is plain ASCII.
  if (m.from_name.size() > MAX_SENDER_NAME_BYTES) return std::string("The sender name is too long.");
  return std::nullopt;
}

std::string mail_from_header(const MailMessage& m) {
  std::string address = trim(m.from_email);
  std::string name = trim(m.from_name);
  if (name.empty()) return address;
  // Encoded words may not stand inside a quoted string, so a non-ASCII name goes in without
  // quotes. An ASCII one is quoted, which lets it hold commas, with its own quotes and backslashes
  // escaped.
  if (!is_ascii(name)) return encoded_words(name) + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

// Text alone goes directly into the message; text with HTML makes a multipart/alternative; files
// wrap either of these in a multipart/mixed. HTML that is only white space counts as none.
std::string build_mime_message(const MailMessage& m, std::string_view boundary_seed,
                               std::string_view date_header, std::string_view message_id) {
  // Nested multiparts need different boundaries, or the closing line of the inner one would end
  // the outer one too.
  const std::string mixed = "vm-mixed-" + std::string(boundary_seed);
  const std::string alt = "vm-alt-" + std::string(boundary_seed);
  const bool with_html = !trim(m.html).empty();
  const bool with_files = !m.attachments.empty();

  std::string out;
  out.reserve(m.text.size() * 2 + m.html.size() * 2 + 4096);
  out += "From: " + mail_from_header(m) + "\r\n";
  out += "To: " + trim(m.to) + "\r\n";
  out += "Subject: " + header_text(m.subject) + "\r\n";
  if (!date_header.empty()) out += "Date: " + std::string(date_header) + "\r\n";
  if (!message_id.empty()) out += "Message-ID: " + std::string(message_id) + "\r\n";
  out += "MIME-Version: 1.0\r\n";

  auto body_parts = [&](std::string& o) {
    // The text first, then its HTML alternative (readers show the last part they can).
    append_part(o, alt, "text/plain; charset=utf-8", m.text);
    append_part(o, alt, "text/html; charset=utf-8", m.html);
    o += "--" + alt + "--\r\n";
  };

  if (!with_files && !with_html) {
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += wrapped_base64(m.text);
    return out;
  }
  if (!with_files) {
    out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    body_parts(out);
    return out;
  }
  out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";
  out += "--" + mixed + "\r\n";
  if (with_html) {
    out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    body_parts(out);
  } else {
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    out += wrapped_base64(m.text);
  }
  // The cleaned name has no quotes or backslashes, so it can stand in quotes in both headers.
  for (const MailAttachment& a : m.attachments) {
    std::string name = safe_filename(a.filename);
    append_part(out, mixed, a.content_type + "; name=\"" + name + "\"", a.data,
                "attachment; filename=\"" + name + "\"");
  }
  out += "--" + mixed + "--\r\n";
  return out;
}

std::optional<MailAttachment> attachment_from_file(const std::filesystem::path& path,
                                                   std::string content_type) {
  std::error_code ec;
  // With the error code these calls do not throw on a file error. A failing file_size returns the
  // largest value, not 0, so the open and the read below decide.
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Tested again after reading, as the file can have been emptied or become unreadable since its
  // size was taken.
  if (data.empty()) return std::nullopt;
  return MailAttachment{path.filename().string(), std::move(content_type), std::move(data)};
}

}  // namespace vm
