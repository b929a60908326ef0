// The trust of outgoing TLS: ROOT/cacert.pem when it is a file, else the system's store.
#include "app_shell/outgoing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app_shell/state.h"
#include "core/fs.h"

namespace vm {
namespace {

TEST(OutgoingTrust, TrustFileBesideTheProgramWhenItExists) {
  char tmpl[] = "/tmp/vellumark-trust-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  Paths p;
  p.root = root;
  set_paths(p);

  // No file: the system's store (an empty path), and a folder of that name is no file.
  EXPECT_EQ(tls_trust_file(), fs::path());
  EXPECT_EQ(shop_http_setup().trust_file, fs::path());
  fs::create_directory(root / "cacert.pem");
  EXPECT_EQ(tls_trust_file(), fs::path());
  fs::remove(root / "cacert.pem");

  // Put in place while running: the next call takes it.
  atomic_write(root / "cacert.pem", "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(tls_trust_file(), root / "cacert.pem");
  HttpSetup setup = shop_http_setup();
  EXPECT_EQ(setup.trust_file, root / "cacert.pem");
  EXPECT_EQ(setup.user_agent, std::string("Vellumark-Desk/") + APP_VERSION);

  set_paths(Paths{});
  EXPECT_EQ(tls_trust_file(), fs::path());
  fs::remove_all(root);
}

}  // namespace
}  // namespace vm
