// One SMTP submission over libcurl: implicit TLS ("ssl"), STARTTLS required ("starttls"), or a
// plain connection ("none"); AUTH PLAIN or LOGIN with a password, or XOAUTH2 with a bearer
// token. Certificates are always verified (against the trust file when there is one).
//
// Thread rule: blocking (up to the time-outs below); safe from any thread; never call while
// holding the state lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vm {

struct SmtpConnection {
  std::string host;
  int port = 587;
  std::string security = "starttls";  // "starttls", "ssl" or "none"
  std::string user;
  std::string password;        // password login when no bearer token is given
  std::string bearer_token;    // XOAUTH2 when not empty
  std::filesystem::path trust_file;  // "" = the system's store
  // The password login's SASL mechanism ("PLAIN", "LOGIN"); "" lets the client choose among
  // those the server offers.
  std::string mechanism;
  // No reply from the server for this long ends the exchange; also the connection's limit.
  std::chrono::seconds timeout{25};
};

struct SmtpOutcome {
  bool ok = false;
  // Why it failed: libcurl's reason and, when the server refused something, its last reply
  // ("Login denied: 535 5.7.8 Username and Password not accepted"). Never holds a credential
  // the client sent.
  std::string error;
  int reply_code = 0;  // the server's last refusal code (535, 554, ...), 0 when none
};

// True for 127.0.0.0/8, ::1 and "localhost": the only hosts a credential may be sent to over
// a connection that is not encrypted.
bool is_loopback_host(const std::string& host);

// Sends `message` (a whole MIME message, CRLF line ends) from `from` to the one address `to`.
SmtpOutcome smtp_submit(const SmtpConnection& conn, const std::string& from, const std::string& to,
                        const std::string& message);

}  // namespace vm
