#include "kits/resolve_svg.h"

#include "app_shell/state.h"
#include "core/fs.h"
#include "core/text.h"

#include <algorithm>

namespace vm {
namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool inside_a_folder(const fs::path& p) {
  return is_inside(paths().output, p) || is_inside(paths().root, p);
}

}  // namespace

std::filesystem::path resolve_svg(const std::string& svg) {
  if (!svg.empty()) {
    std::error_code ec;
    fs::path direct = fs::absolute(fs::path(svg), ec);
    if (!ec && regular_file(direct) && inside_a_folder(direct)) return direct;
  }
  std::string text = svg;
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string rel;
  std::string low = lower(text);
  size_t at = low.find("/kits/");
  if (at != std::string::npos) {
    rel = text.substr(at + 1);
  } else {
    size_t start = text.find_first_not_of('/');
    rel = start == std::string::npos ? "" : text.substr(start);
  }
  std::optional<fs::path> first_candidate;
  if (!rel.empty()) {
    for (const fs::path& folder : {paths().output, paths().root}) {
      std::optional<fs::path> p = contained_path(folder, rel);
      if (!p) continue;
      if (!first_candidate) first_candidate = p;
      if (regular_file(*p) && inside_a_folder(*p)) return *p;
    }
  }
  // Nothing found: a name inside the data folder that does not exist (or no name at all), so
  // the read fails rather than touching a file elsewhere.
  if (first_candidate) return *first_candidate;
  return {};
}

}  // namespace vm
