/*
 * Picks the trust file afresh on each call; an empty root gives an empty path.
 */
#include "app_shell/outgoing.h"

#include "app_shell/state.h"

namespace vm {

std::filesystem::path tls_trust_file() {
  if (paths().root.empty()) return {};
  std::error_code ec;
  for (const std::filesystem::path& file :
       {paths().root / TLS_TRUST_FILE, paths().root / "certs" / TLS_TRUST_FILE}) {
    // With ec, a failed check moves on instead of throwing.
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return {};
}

HttpSetup shop_http_setup() { return desk_http_setup(APP_VERSION, tls_trust_file()); }

}  // namespace vm
