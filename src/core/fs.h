// Files: whole reads, atomic writes, JSON stores, and path containment.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

namespace fs = std::filesystem;

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Replaces the file's content in one step: a temporary file in the same folder
// (".<name>.tmp-" and six letters or digits, locked while it is written), flushed and fsynced,
// renamed over the target, then the folder fsynced. Readers see the old or the new bytes,
// never a mix. A new file gets mode 0666, or 0600 for a `private_file` (readable by its owner
// only from the start), less the process's umask, which is never changed. Throws
// std::runtime_error with the system's reason on failure.
void atomic_write(const fs::path& path, std::string_view bytes, bool private_file = false);

// Removes from `folder` (not its subfolders) the temporary files that atomic_write left when
// its process was killed mid-write: only regular files named exactly as atomic_write names
// them, and only when no living writer holds them. Prints one line when it removed any.
// Gives the count removed; never throws.
int remove_temp_files(const fs::path& folder);

// The parsed JSON of a file, or `fallback` when it is missing, unreadable or malformed. Never
// throws. A file that exists but does not parse is remembered, so that the first store write
// over it keeps it as "<name>.corrupt-<timestamp>" (see save_store).
Json _load_json(const fs::path& path, const Json& fallback);

// Writes a store file in the store form (atomic_write). When the file failed to parse when it
// was loaded, its old bytes are kept beside it first; when that copy fails, the failure is
// printed and thrown and the broken file is left as it is. A store text longer than
// `max_bytes` is not written: StoreTooLarge is thrown and the file stays as it was. Throws on
// failure.
inline constexpr size_t MAX_STORE_BYTES = size_t{128} << 20;
class StoreTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
void save_store(const fs::path& path, const Json& value, bool final_newline = false,
                size_t max_bytes = MAX_STORE_BYTES);

// True when `candidate`'s real location (links followed) lies inside `folder`'s real location.
bool is_inside(const fs::path& folder, const fs::path& candidate);

// `folder/name` when `name` is a relative path that stays inside `folder` after resolution
// (links followed), else nullopt. The file need not exist; its existing ancestors must not
// lead out of the folder.
std::optional<fs::path> contained_path(const fs::path& folder, std::string_view name);

}  // namespace vm
