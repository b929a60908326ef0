// Program version texts: read as lists of whole numbers and compared padded with zeros, so 1.2
// equals 1.2.0, and the version inside an installer's file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vm::app_update {

// Every run of digits as a number ("0.10.72" -> 0 10 72, "v2b" -> 2); none at all -> {0}.
std::vector<long long> parse_version(std::string_view s);

// False when `remote` is empty (after trimming); else true exactly when `local` compares lower
// than `remote`, the shorter list padded with zeros.
bool version_behind(std::string_view local, std::string_view remote);

// The version in an installer address's file name, or "": "Vellumark", optionally "-Setup",
// "-", a dotted version with optional further parts, and ".dmg", ".exe" or ".msi" (any case)
// gives that version ("Vellumark-Setup-1.4.2-beta.exe" -> "1.4.2-beta"); otherwise a dotted
// version right before such an extension; otherwise "". The query and a trailing "/" are
// ignored.
std::string version_in_file_name(std::string_view url);

// The last path segment of an address, without query, fragment or trailing "/".
std::string last_path_segment(std::string_view url);

}  // namespace vm::app_update
