// The customer message as it goes over the wire: headers, a plain-text part, an optional HTML
// alternative and attachments, in the MIME form (RFC 2045-2049). Pure: no network, no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct MailAttachment {
  std::string filename;      // the bare name shown to the customer
  std::string content_type;  // "application/pdf", "text/html"
  std::string data;          // the file's bytes
};

struct MailMessage {
  std::string from_email;  // the sender's bare address
  std::string from_name;   // "" gives a bare From address
  std::string to;          // exactly one bare address
  std::string subject;
  std::string text;        // the plain-text body (always the first part)
  std::string html;        // "" = no HTML alternative
  std::vector<MailAttachment> attachments;
};

// Why a value cannot go into a header, or nullopt when it can. Line breaks (CR, LF) and other
// control characters are refused everywhere, since they would start a header of the sender's
// choosing; an address must be one bare mailbox (local@domain, no blanks, commas, semicolons
// or angle brackets), so one recipient field never reaches several people.
std::optional<std::string> header_text_problem(std::string_view value, std::string_view what);
std::optional<std::string> single_address_problem(std::string_view address, std::string_view what);

// The first problem of the message's header values (sender, recipient, subject), or nullopt.
// The subject is at most MAX_SUBJECT_BYTES long, the sender name MAX_SENDER_NAME_BYTES, and
// an address 254 bytes.
inline constexpr size_t MAX_SUBJECT_BYTES = 900;
inline constexpr size_t MAX_SENDER_NAME_BYTES = 200;
std::optional<std::string> mail_message_problem(const MailMessage& m);

// The whole message: CRLF line ends, base64 bodies wrapped at 76 columns, RFC 2047 encoded
// words for non-ASCII header text. `boundary_seed` makes the part boundaries (any text; a
// random one in use). Call only after mail_message_problem found nothing.
std::string build_mime_message(const MailMessage& m, std::string_view boundary_seed,
                               std::string_view date_header, std::string_view message_id);

// The From header value: `"Name" <address>` with a name, else the bare address.
std::string mail_from_header(const MailMessage& m);

// An attachment from a file, or nullopt when the file is missing, unreadable or empty.
std::optional<MailAttachment> attachment_from_file(const std::filesystem::path& path,
                                                   std::string content_type);

}  // namespace vm
