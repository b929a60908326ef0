#include "app_shell/outgoing.h"

#include "app_shell/state.h"

namespace vm {

std::filesystem::path tls_trust_file() {
  const std::filesystem::path file = paths().root / TLS_TRUST_FILE;
  std::error_code ec;
  if (paths().root.empty() || !std::filesystem::is_regular_file(file, ec)) return {};
  return file;
}

HttpSetup shop_http_setup() { return desk_http_setup(APP_VERSION, tls_trust_file()); }

}  // namespace vm
