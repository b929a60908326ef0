/*
 * Picks one CA file, the program's own before the TLS library's default, and publishes its path in
 * environment variables that child processes inherit.
 */
#include "app/trust_bundle.h"

#include "app_shell/outgoing.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <string>

namespace vm {

std::filesystem::path install_trust_bundle() {
  std::filesystem::path file = tls_trust_file();
  std::error_code ec;
  if (file.empty()) {
    const char* platform = X509_get_default_cert_file();
    if (platform && *platform && std::filesystem::is_regular_file(platform, ec)) file = platform;
  }
  if (file.empty()) return {};
  const std::string value = file.string();
  for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
    const char* now = std::getenv(name);
    // A differing value is overwritten, so all three variables name the same file.
    if (!now || value != now) setenv(name, value.c_str(), 1);
  }
  return file;
}

}  // namespace vm
