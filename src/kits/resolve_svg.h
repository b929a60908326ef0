// Finding a piece's SVG file from the `svg` text of its catalog entry.
#pragma once

#include <filesystem>
#include <string>

namespace vm {

// The file named by a KitPiece's `svg` text:
// 1. the text itself, taken as a path (absolute, or relative to the working folder), when it
//    names an existing regular file (links followed);
// 2. else the part from "kits/" on (any case, "\" read as "/"), or the text without leading
//    "/", under the data folder, then under the program folder: the first existing regular
//    file. A relative path that climbs out of its folder ("..") is not under it and is skipped.
// 3. When nothing is found: the text as a path when nothing at all exists there, else an empty
//    path, so that reading it fails at once (never a folder, a pipe or a device) and the piece
//    is skipped.
std::filesystem::path resolve_svg(const std::string& svg);

}  // namespace vm
