// The macOS quit-and-install script, kept as text so that every build can write it and tests
// can run it (with stand-ins for the macOS tools) on any system with bash.
//
// Arguments: the installer path, the destination bundle (default /Applications/Vellumark.app)
// and the maker's Developer ID team identifier. Errors never stop it and it always ends with
// status 0. A disk image's Vellumark.app replaces the destination only when its code signature
// verifies against that team; the new bundle is copied beside the old one first and swapped in
// only when the copy is whole, so a failed copy leaves the old application in place. When
// nothing was installed the disk image is opened for the shop instead. Then Vellumark is
// relaunched.
#pragma once

namespace vm::app_update {

inline constexpr const char* MAC_INSTALL_SCRIPT_NAME = "vellumark-quit-and-install.sh";
extern const char* const MAC_INSTALL_HELPER;

// True for a Developer ID team identifier: ten upper-case letters or digits.
bool is_team_identifier(const char* text);

}  // namespace vm::app_update
