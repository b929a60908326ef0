/*
 * Sorts link addresses by plain string prefixes, without parsing or normalising them.
 */
#include "app/window_links.h"

#include <cctype>

namespace vm {

std::string link_origin(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool is_inner_address(const std::string& uri) {
  return uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0;
}

bool may_open_outside(const std::string& uri) {
  std::string l = uri.substr(0, 8);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0;
}

}  // namespace vm
