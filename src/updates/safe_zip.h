// Unpacking a feed zip. A feed zip may only bring `catalog.json`, `film_catalog.json` and files
// under `kits/`. Every entry is checked before anything is written: an entry that climbs out of
// its folder (".."), names an absolute path, is a link or another special file, is encrypted, or
// has a name outside those three refuses the zip whole, with the first bad entry named. The
// entry count and the unpacked size are capped (declared sizes first, then the bytes actually
// inflated, so a lying header stops at the cap too).
//
// Thread rule: file work only; no state, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct ZipLimits {
  size_t max_entries = 10'000;
  std::uint64_t max_unpacked_bytes = std::uint64_t{256} << 20;  // 256 MiB, all entries together
};

// The zip is refused or unreadable; the message names the zip and the first bad entry.
class ZipRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why an entry name (with "\" read as "/") may not be unpacked, or "" when it may. `directory`:
// the entry is a folder.
std::string feed_zip_name_problem(std::string_view name, bool directory);

// Unpacks `bytes` into `dest` (a private, empty folder of the caller's). `what` names the zip in
// messages ("The kits zip"). Gives the relative names of the files written, in archive order.
// Throws ZipRefused; `dest` may then hold part of the zip and is the caller's to discard.
std::vector<std::string> _safe_extract_zip(std::string_view bytes, const std::filesystem::path& dest,
                                         const std::string& what, const ZipLimits& limits = {});

}  // namespace vm
