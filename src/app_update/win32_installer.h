// Windows: the downloaded setup program is started with the shell's default action only after
// its Authenticode signature verifies (WinVerifyTrust) and its signer is the maker's signing
// identity. Plain standard types here, so the cross compiler can check this part alone.
#pragma once

#include <string>

namespace vm::app_update {

// Verifies `utf8_path`'s signature (whole chain, revocation checked) and that the signing
// certificate's subject name is `expected_signer`, then opens the file with the shell's default
// action. "" on success, else the reason for the shop. An empty `expected_signer` refuses:
// without the maker's identity nothing downloaded is run.
std::string win32_open_signed_installer(const std::string& utf8_path,
                                        const std::string& expected_signer);

}  // namespace vm::app_update
