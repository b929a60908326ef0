// libFuzzer target: a downloaded kits zip unpacked into a private folder. Any bytes either are
// refused (ZipRefused) or unpack to regular files, all inside the folder, that are exactly the
// names reported.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "updates/safe_zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path base = fs::temp_directory_path() / ("vellumark-fuzz-zip-" + std::to_string(::getpid()));
  const fs::path dest = base / "out";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(dest);
  vm::ZipLimits limits;
  limits.max_unpacked_bytes = std::uint64_t{8} << 20;
  std::vector<std::string> names;
  try {
    names = vm::_safe_extract_zip(std::string_view(reinterpret_cast<const char*>(data), size), dest,
                                  "The kits zip", limits);
  } catch (const vm::ZipRefused&) {
    fs::remove_all(base, ec);
    return 0;
  }
  std::set<std::string> reported(names.begin(), names.end());
  const fs::path real = fs::canonical(dest);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) std::abort();
    if (it->is_directory()) continue;
    const fs::path rel = fs::relative(fs::canonical(it->path()), real);
    if (rel.empty() || *rel.begin() == "..") std::abort();
    if (!reported.count(rel.generic_string())) std::abort();
  }
  fs::remove_all(base, ec);
  return 0;
}
