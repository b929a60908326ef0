// Who the program is when it calls outside services. Every outgoing TLS connection (HTTPS and
// SMTP) takes its trust from here: the certificates are verified against `cacert.pem` beside
// the program (ROOT) when that file exists (else `certs/cacert.pem` there), else against the
// system's store. Verification is
// never switched off. Ask at each call, so a trust file put in place needs no restart.
#pragma once

#include <filesystem>

#include "core/http_client.h"

namespace vm {

// The trust file's name in ROOT.
inline constexpr const char* TLS_TRUST_FILE = "cacert.pem";

// ROOT/cacert.pem when it is a file now, else ROOT/certs/cacert.pem when that is, else ""
// (meaning the system's store).
std::filesystem::path tls_trust_file();

// The setup of every outgoing HTTP call: user agent "Vellumark-Desk/{APP_VERSION}" and the
// trust file above.
HttpSetup shop_http_setup();

}  // namespace vm
