/*
 * Compares program versions and finds the version inside an installer's address.
 * version_in_file_name works on the name that last_path_segment cuts out. version_behind sees only
 * the numbers from parse_version, so letters and separators do not count: 1.4.2-beta equals 1.4.2.
 */
#include "app_update/version.h"

#include <algorithm>
#include <regex>

#include "core/text.h"

namespace vm::app_update {

std::vector<long long> parse_version(std::string_view s) {
  std::vector<long long> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    // Digits stop being added once n passes 100'000'000'000'000, so it stays near 10^15 at most
    // and cannot overflow.
    long long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      n = n > 100'000'000'000'000LL ? n : n * 10 + (s[i] - '0');  // absurd lengths saturate
    out.push_back(n);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

bool version_behind(std::string_view local, std::string_view remote) {
  if (trim(remote).empty()) return false;
  std::vector<long long> a = parse_version(local);
  std::vector<long long> b = parse_version(remote);
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  // Lists compare number by number, not as text: 1.9 is behind 1.10 because 9 < 10.
  return a < b;
}

std::string last_path_segment(std::string_view url) {
  std::string_view s = url;
  // The query is cut first, since it may hold slashes of its own.
  size_t cut = s.find_first_of("?#");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  size_t scheme = s.find("://");
  if (scheme != std::string_view::npos) {
    s = s.substr(scheme + 3);
    size_t slash = s.find('/');
    // An address with a host but no path has no file name; the host must not be taken for one.
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

std::string version_in_file_name(std::string_view url) {
  const std::string name = last_path_segment(url);
  if (name.empty()) return "";
  static const std::regex installer(
      R"(^vellumark(-setup)?-([0-9]+(\.[0-9]+)+([.-][a-z0-9]+)*)\.(dmg|exe|msi)$)",
      std::regex::icase);
  // The fallback for other names: tool_2.3.1.msi gives 2.3.1, but tool-2.3.1-x64.exe gives ""
  // because the number must touch the extension.
  static const std::regex dotted(R"(([0-9]+(\.[0-9]+)+)\.(dmg|exe|msi)$)", std::regex::icase);
  std::smatch m;
  if (std::regex_match(name, m, installer)) return m[2].str();
  if (std::regex_search(name, m, dotted)) return m[1].str();
  return "";
}

}  // namespace vm::app_update
