/*
 * Checks the building of mail messages, from single header values to the whole MIME text. The
 * first tests cover what may go into a header and how the sender's name is written there; the
 * later ones build complete messages and take them apart again by their CRLF line ends, blank
 * lines and boundaries. Bodies are decoded and compared with what went in, and line lengths are
 * measured against mail's limits.
 */
#include "mail/mime.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace vm {
namespace {

TEST(MailHeaders, ValuesThatWouldAddHeaderLinesOrRecipientsAreRefused) {
  struct Case {
    const char* address;
    bool ok;
  };
  // 254 bytes is the longest address mail carries.
  const std::string longest = std::string(64, 'a') + "@" + std::string(189, 'b');
  // 64 + 1 + 189 bytes make 254, so one more letter gives 255 and must be refused. Both strings
  // have to outlive the loop below, since the cases hold only pointers into them.
  const std::string too_long = longest + "b";
  // Spaces around an address are accepted. A space, comma, semicolon, line break or control
  // character inside it is refused, and so are a second @, an empty side of the @ and the form
  // with a name in front.
  for (const Case& c : {Case{"ana@example.com", true}, Case{" ana.diaz+tint@shop.co.uk ", true},
                        Case{"ana@example.com\r\nBcc: evil@example.net", false},
                        Case{"ana@example.com\nBcc: evil@example.net", false},
                        Case{"ana@example.com, evil@example.net", false},
                        Case{"ana@example.com;evil@example.net", false},
                        Case{"ana@example.com evil@example.net", false},
                        Case{"Ana <ana@example.com>", false}, Case{"ana@@example.com", false},
                        Case{"a@b@example.com", false}, Case{"@example.com", false},
                        Case{"ana@", false}, Case{"", false}, Case{"ana\x01@example.com", false},
                        Case{longest.c_str(), true}, Case{too_long.c_str(), false}})
    EXPECT_EQ(!single_address_problem(c.address, "To").has_value(), c.ok) << c.address;
  EXPECT_FALSE(header_text_problem("Tint estimate — $75.00", "Subject"));
  EXPECT_TRUE(header_text_problem("Hi\r\nBcc: evil@example.net", "Subject"));
  EXPECT_TRUE(header_text_problem("Hi\nBcc: evil@example.net", "Subject"));
  // A lone CR counts as a line break too, not only LF and CRLF. The dash in the first subject
  // shows that text outside ASCII is no problem in itself.
  EXPECT_TRUE(header_text_problem("Hi\rthere", "Subject"));

  MailMessage m{"shop@example.com", "Tint\r\nBcc: x@y.z", "ana@example.com", "Hi", "t", "", {}};
  // Must be an ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(mail_message_problem(m));
  EXPECT_NE(mail_message_problem(m)->find("sender name"), std::string::npos);
  // The limit itself is allowed and one byte more is not.
  m.from_name = std::string(MAX_SENDER_NAME_BYTES, 'n');
  EXPECT_FALSE(mail_message_problem(m));
  m.from_name += "n";
  EXPECT_EQ(mail_message_problem(m), "The sender name is too long.");
}

// A plain ASCII name is put in quotes with its inner quotes escaped by a backslash. A name with
// other characters becomes a base64 encoded word, which stands without quotes.
TEST(MailHeaders, FromIsDisplayNameFormOnlyWithAName) {
  MailMessage m;
  m.from_email = "shop@example.com";
  EXPECT_EQ(mail_from_header(m), "shop@example.com");
  m.from_name = "Sam's \"Tint\" Shop";
  EXPECT_EQ(mail_from_header(m), "\"Sam's \\\"Tint\\\" Shop\" <shop@example.com>");
  m.from_name = "Café Tint";
  EXPECT_EQ(mail_from_header(m), "=?UTF-8?B?" + base64_encode("Café Tint") + "?= <shop@example.com>");
}

// Long names become several encoded words, cut between characters; bytes that are not UTF-8
// (a long run of continuation bytes) are cut anyway instead of looping.
TEST(MailHeaders, LongNamesSplitIntoEncodedWordsAndNeverLoop) {
  MailMessage m;
  m.from_email = "shop@example.com";
  // Joins the contents of all encoded words in a header. The prefix =?UTF-8?B? is 10 characters
  // long, hence the offsets, and a word may take at most 75 characters including its prefix and
  // closing ?=. The folding between two words is dropped, as mail readers do.
  auto decoded = [](const std::string& header) {
    std::string out;
    for (size_t at = header.find("=?UTF-8?B?"); at != std::string::npos;
         at = header.find("=?UTF-8?B?", at + 1)) {
      size_t end = header.find("?=", at + 10);
      EXPECT_LE(end + 2 - at, 75u) << header;
      out += base64_decode(header.substr(at + 10, end - at - 10));
    }
    return out;
  };
  // Only the third name is valid UTF-8. The first has a run of lead bytes without their
  // continuation, the second a run of continuation bytes without a lead, so neither offers a
  // proper character edge to cut at.
  struct Case { std::string name; } cases[] = {{std::string(30, 'a') + std::string(40, '\xC3') + "\xA9"},
                                               {"\xC3\xA9" + std::string(200, '\x87')},
                                               {[] { std::string s = "Caf\xC3\xA9"; for (int i = 0; i < 40; ++i) s += " Caf\xC3\xA9"; return s; }()}};
  for (const auto& c : cases) {
    m.from_name = c.name;
    const std::string header = mail_from_header(m);
    // Byte for byte equality shows that cutting loses and changes nothing, even in the broken
    // names.
    EXPECT_EQ(decoded(header), c.name);
    EXPECT_NE(header.find(" <shop@example.com>"), std::string::npos);
  }
}

// The part of `msg` after the first blank line that follows `marker`, up to the next boundary.
std::string part_body(const std::string& msg, const std::string& marker) {
  size_t at = msg.find(marker);
  if (at == std::string::npos) return "";
  size_t start = msg.find("\r\n\r\n", at) + 4;
  // Base64 has no hyphen, so the first line starting with two of them is a boundary and can't be
  // part of the body.
  size_t end = msg.find("\r\n--", start);
  std::string b64 = msg.substr(start, end - start);
  // The encoded body is wrapped over many lines, and the breaks are taken out before decoding.
  std::string clean;
  for (char c : b64)
    if (c != '\r' && c != '\n') clean += c;
  return base64_decode(clean);
}

TEST(MimeMessage, TextHtmlAlternativesAndAnAttachment) {
  MailMessage m{"shop@example.com", "Tint Shop", "ana@example.com", "Tint estimate — $75.00",
                "Hi Ana,\n", "<p>Hi Ana</p>", {}};
  // 5000 bytes become 6668 base64 characters, far more than one line may hold, so the attachment
  // has to be wrapped.
  std::string pdf(5000, '\x01');
  pdf[0] = '%';
  m.attachments.push_back({"EST-1.pdf", "application/pdf", pdf});
  std::string msg = build_mime_message(m, "seed", "Mon, 21 Dec 2026 06:10:00 +0000", "<id@x>");
  EXPECT_NE(msg.find("To: ana@example.com\r\n"), std::string::npos);
  EXPECT_NE(msg.find("Subject: =?UTF-8?B?"), std::string::npos);  // the dash is not ASCII
  EXPECT_NE(msg.find("Content-Type: multipart/mixed; boundary=\"vm-mixed-seed\""), std::string::npos);
  size_t alt = msg.find("multipart/alternative");
  size_t text = msg.find("text/plain");
  size_t html = msg.find("text/html");
  size_t att = msg.find("application/pdf; name=\"EST-1.pdf\"");
  // A failed find gives npos, the largest value. Once att is known to be real, the rising order
  // checked next also proves that the other three were found.
  ASSERT_NE(att, std::string::npos);
  // The HTML must follow the plain text, because mail readers show the last alternative they
  // support.
  EXPECT_TRUE(alt < text && text < html && html < att);
  EXPECT_EQ(part_body(msg, "text/plain"), "Hi Ana,\n");
  EXPECT_EQ(part_body(msg, "text/html"), "<p>Hi Ana</p>");
  EXPECT_EQ(part_body(msg, "application/pdf"), pdf);
  // No body line is longer than 76 characters plus CRLF.
  size_t pos = 0, longest = 0;
  while (pos < msg.size()) {
    size_t end = msg.find("\r\n", pos);
    if (end == std::string::npos) end = msg.size();
    // These three headers may run past 76 characters, so they are left out of the measurement.
    if (msg.compare(pos, 8, "Subject:") != 0 && msg.compare(pos, 13, "Content-Type:") != 0 &&
        msg.compare(pos, 20, "Content-Disposition:") != 0)
      longest = std::max(longest, end - pos);
    // Skips the CRLF. After a last line without one, pos passes the end and the loop stops.
    pos = end + 2;
  }
  EXPECT_LE(longest, 76u);
  // Text only: one part, no multipart.
  MailMessage plain{"shop@example.com", "", "ana@example.com", "Vellumark test", "Hello", "", {}};
  std::string p = build_mime_message(plain, "s", "", "");
  EXPECT_EQ(p.find("multipart"), std::string::npos);
  EXPECT_NE(p.find("From: shop@example.com\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vm

namespace vm {
namespace {

// A very long attachment name is shortened (its extension kept) so that no header line passes
// mail's 998-octet limit.
TEST(MimeMessage, ALongAttachmentNameKeepsTheHeaderLinesShort) {
  MailMessage m{"shop@example.com", "", "ana@example.com", "Invoice", "Hi", "", {}};
  // The name is 2000 bytes that aren't valid UTF-8, so it needs both shortening and replacing.
  m.attachments.push_back({std::string(2000, '\xB5') + ".pdf", "application/pdf", "%PDF"});
  const std::string msg = build_mime_message(m, "seed", "Mon, 21 Dec 2026 06:10:00 +0000", "<id@x>");
  size_t pos = 0;
  while (pos < msg.size()) {
    size_t end = msg.find("\r\n", pos);
    if (end == std::string::npos) end = msg.size();
    EXPECT_LE(end - pos, 998u) << msg.substr(pos, 80);
    pos = end + 2;
  }
  // The replaced bytes show up as underscores, and the extension still stands at the very end of
  // the name.
  EXPECT_NE(msg.find("_.pdf\""), std::string::npos);
}

}  // namespace
}  // namespace vm
