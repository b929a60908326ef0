// The program updater's pure rules: version comparison, versions in installer names, the
// download and checksum it picks for each system, hosts, file suffixes and feed addresses.
#include <gtest/gtest.h>

#include "app_update/app_update.h"
#include "app_update/installer.h"
#include "app_update/manifest.h"
#include "app_update/version.h"

namespace vm::app_update {
namespace {

// Versions are compared number by number, with the shorter list filled up with zeros: 0.11 reads
// as 0.11.0, and 10 < 11 in the second place decides against 0.10.72. Separators and letters only
// divide the numbers, so 2025-06-01 becomes 2025, 6, 1 and is behind 2025.6.2.
TEST(AppUpdateVersion, VersionBehindPadsWithZeros) {
  struct Case {
    const char* local;
    const char* remote;
    bool behind;
  };
  const Case cases[] = {
      {"0.10.72", "0.10.72.0", false},  // padded equal
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"0.10.72", "0.10.73", true},
      {"0.10.72", "0.11", true},
      {"1.10", "1.9", false},  // numbers, not text
      {"1.9", "1.10", true},
      {"0.10.72", "", false},  // no remote version: never behind
      {"0.10.72", "   ", false},
      {"", "0.0.1", true},  // no local version reads as 0
      {"", "0", false},
      {"v2b", "2.0.0", false},  // only the numbers count
      {"2025-06-01", "2025.6.2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_behind(c.local, c.remote), c.behind) << c.local << " vs " << c.remote;
  EXPECT_EQ(parse_version("0.10.72"), (std::vector<long long>{0, 10, 72}));
  // Text without digits gives a single 0, not an empty list, which is why an empty local version
  // is behind 0.0.1 but level with 0.
  EXPECT_EQ(parse_version("no digits"), (std::vector<long long>{0}));
}

// The name is read without its query or a trailing slash, and the extension matches in either
// case. A suffix such as -beta stays in the version, while an extension that is no installer's,
// such as .zip, gives an empty result.
TEST(AppUpdateVersion, VersionFromInstallerFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/d/Vellumark-0.11.3.dmg", "0.11.3"},
      {"https://h/d/Vellumark-Setup-1.4.2-beta.exe", "1.4.2-beta"},
      {"https://h/d/vellumark-setup-1.4.2.EXE?sig=abc", "1.4.2"},
      {"https://h/d/Vellumark-2.0.msi/", "2.0"},
      {"https://h/d/Shop-Build_3.1.4.dmg", "3.1.4"},  // the dotted run before the extension
      {"https://h/d/Vellumark-3.dmg", ""},            // one number is not a version
      {"https://h/d/Vellumark-1.2.3.zip", ""},
      {"https://h/", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(version_in_file_name(url), want) << url;
}

TEST(AppUpdateManifest, PicksTheSystemsDownloadWithItsOwnChecksum) {
  // The two checksums differ in letter and in case, so a result shows both which one was taken and
  // whether it was lower-cased.
  const std::string A(64, 'a');
  const std::string B(64, 'B');
  // Both macOS and Windows have two candidates here, so the picks below also pin the order:
  // dmg_url before mac_url and exe_url before msi_url.
  Json m = {{"dmg_url", {{"url", "https://h/Vellumark-0.11.3.dmg"}, {"sha256", A}}},
            {"mac_url", "https://h/mac.zip"},
            {"exe_url", "https://h/Vellumark-Setup-0.11.4.exe"},
            {"msi_url", {{"url", "https://h/Vellumark-0.11.4.msi"}, {"sha256", A}}},
            {"deb_url", {{"url", "https://h/vellumark_0.11.0_amd64.deb"}}},
            {"download_url", "https://h/any"},
            {"sha256", B}};
  PickedDownload mac = _pick_download(m, SystemKind::mac);
  EXPECT_EQ(mac.url, "https://h/Vellumark-0.11.3.dmg");
  EXPECT_EQ(mac.sha256, A);
  // A text field takes the manifest's checksum, lower-cased.
  PickedDownload win = _pick_download(m, SystemKind::windows);
  EXPECT_EQ(win.field, "exe_url");
  EXPECT_EQ(win.sha256, std::string(64, 'b'));
  // An object without its own checksum has none, whatever the manifest's says.
  PickedDownload deb = _pick_download(m, SystemKind::linux_desktop);
  EXPECT_EQ(deb.url, "https://h/vellumark_0.11.0_amd64.deb");
  EXPECT_EQ(deb.sha256, "");
  // Without deb_url Linux takes the any-system fields.
  m.erase("deb_url");
  EXPECT_EQ(_pick_download(m, SystemKind::linux_desktop).url, "https://h/any");
  // Checksums of another form are no checksum.
  for (const char* bad : {"abc", "zz", ""}) {
    Json t = {{"download_url", "https://h/x"}, {"sha256", bad}};
    EXPECT_EQ(_pick_download(t, SystemKind::linux_desktop).sha256, "") << bad;
  }
  // This one has the right length of 64 and only its last character is not hexadecimal, so the
  // length check alone would let it through.
  Json t = {{"download_url", "https://h/x"}, {"sha256", std::string(63, 'a') + "g"}};
  EXPECT_EQ(_pick_download(t, SystemKind::linux_desktop).sha256, "");
  // A manifest that is not an object gives an empty pick instead of an error.
  EXPECT_EQ(_pick_download(Json::array(), SystemKind::mac).url, "");
}

TEST(AppUpdateManifest, RemoteVersionForEachSystem) {
  // macOS: only a dmg_url, no version field.
  EXPECT_EQ(remote_version(Json{{"dmg_url", "https://h/Vellumark-0.11.3.dmg"}}, SystemKind::mac),
            "0.11.3");
  Json m = {{"app_version", "0.11.0"},
            {"mac_version", "0.11.1"},
            {"win_version", "0.11.2"},
            {"deb_version", "0.11.5"}};
  // A system's own version field wins over app_version, which is present here with the lower
  // 0.11.0.
  EXPECT_EQ(remote_version(m, SystemKind::mac), "0.11.1");
  EXPECT_EQ(remote_version(m, SystemKind::windows), "0.11.2");
  EXPECT_EQ(remote_version(m, SystemKind::linux_desktop), "0.11.5");
  // With both general fields present, version is taken before vellumark_version.
  EXPECT_EQ(remote_version(Json{{"version", "0.9"}, {"vellumark_version", "0.8"}},
                           SystemKind::linux_desktop),
            "0.9");
  // x.exe carries no version in its name, so the answer has to come from the field.
  EXPECT_EQ(remote_version(Json{{"vellumark_version", "0.8"}, {"exe_url", "https://h/x.exe"}},
                           SystemKind::windows),
            "0.8");
  EXPECT_TRUE(manifest_usable(Json{{"deb_url", "https://h/x.deb"}}, SystemKind::linux_desktop));
  // A download for another system does not make the manifest usable: Windows has nothing to fetch
  // from a dmg_url.
  EXPECT_FALSE(manifest_usable(Json{{"dmg_url", "https://h/x.dmg"}}, SystemKind::windows));
  EXPECT_FALSE(manifest_usable(Json{{"catalog_version", "1"}}, SystemKind::mac));
}

TEST(AppUpdateManifest, HostsSuffixesAndFeedAddresses) {
  // The host comes back in lower case and without its port, so hosts can be compared as plain
  // text. An IPv6 address keeps its brackets.
  EXPECT_EQ(url_host("https://Updates.Example.com:8443/a/b"), "updates.example.com");
  EXPECT_EQ(url_host("https://127.0.0.1:4443"), "127.0.0.1");
  EXPECT_EQ(url_host("https://[::1]:4443/x"), "[::1]");
  EXPECT_EQ(url_host("https://127.0.0.1@evil.example/x"), "");  // a user name is refused
  EXPECT_EQ(url_host("ftp://h/x"), "");

  // The address has no extension, so the field name decides: dmg_url means .dmg, just as msi_url
  // gives .msi for the /get address below.
  EXPECT_EQ(installer_suffix(SystemKind::mac, {"https://h/x", "dmg_url", ""}), ".dmg");
  EXPECT_EQ(installer_suffix(SystemKind::windows, {"https://h/Setup.EXE", "exe_url", ""}), ".exe");
  EXPECT_EQ(installer_suffix(SystemKind::windows, {"https://h/x.msi?t=1", "url", ""}), ".msi");
  EXPECT_EQ(installer_suffix(SystemKind::windows, {"https://h/get", "msi_url", ""}), ".msi");
  // On Linux the suffix is .deb even though the address ends in .sh.
  EXPECT_EQ(installer_suffix(SystemKind::linux_desktop, {"https://h/x.sh", "url", ""}), ".deb");

  AppUpdateEnv env;
  env.version_feed = "https://maker/desk/version.json";
  // The feed's own address comes first, followed by its sibling in the same folder: version.json
  // is paired with latest.json, and the other way round for the custom feed below.
  EXPECT_EQ(feed_urls(env), (std::vector<std::string>{"https://maker/desk/version.json",
                                                      "https://maker/desk/latest.json"}));
  env.custom_feed = " https://shop/feed/latest.json/ ";
  // The custom feed replaces the maker's feed altogether. Surrounding spaces are trimmed and the
  // first address keeps its trailing slash, but the sibling is built without it.
  EXPECT_EQ(feed_urls(env), (std::vector<std::string>{"https://shop/feed/latest.json/",
                                                      "https://shop/feed/version.json"}));
  env.custom_feed = "https://shop/feed.json";
  // A file name that is neither version.json nor latest.json has no sibling, so it is the only
  // address tried.
  EXPECT_EQ(feed_urls(env), (std::vector<std::string>{"https://shop/feed.json"}));
}

}  // namespace
}  // namespace vm::app_update
