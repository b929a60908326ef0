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

// `folder/rel` when `rel` is a relative path that names no parent folder ("..").
std::optional<fs::path> under(const fs::path& folder, const std::string& rel) {
  fs::path p(rel);
  if (rel.empty() || p.has_root_path()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return folder / p;
}

}  // namespace

std::filesystem::path resolve_svg(const std::string& svg) {
  // A name with a NUL in it would be cut short by the system, naming another file.
  if (svg.empty() || svg.find('\0') != std::string::npos) return {};
  std::error_code ec;
  fs::path direct = fs::absolute(fs::path(svg), ec);
  if (!ec && regular_file(direct)) return direct;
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
  for (const fs::path& folder : {paths().output, paths().root}) {
    std::optional<fs::path> p = under(folder, rel);
    if (p && regular_file(*p)) return *p;
  }
  if (fs::symlink_status(fs::path(svg), ec).type() == fs::file_type::not_found) return svg;
  return {};
}

}  // namespace vm
