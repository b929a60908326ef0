// Finding a piece's SVG file. Catalog paths come from feeds, imports and other computers, so a
// piece's file is only ever taken from inside the data folder or the program folder.
#pragma once

#include <filesystem>
#include <string>

namespace vm {

// The file named by a KitPiece's `svg` text: the path itself when it is an existing file
// inside the data or program folder; else the part from "kits/" on (any case, "\" read as "/"),
// or the text without leading "/", under the data folder, then under the program folder.
// When nothing is found: a path that does not exist (reading it fails, and the piece is
// skipped). Never a file outside those two folders (links followed).
std::filesystem::path resolve_svg(const std::string& svg);

}  // namespace vm
