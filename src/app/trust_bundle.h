// The trust set-up of the whole process, once at start.
#pragma once

#include <filesystem>

namespace vm {

// Exports the trust file (`cacert.pem` beside the program, else the bundle of the system's TLS
// library when it exists) as SSL_CERT_FILE, REQUESTS_CA_BUNDLE and CURL_CA_BUNDLE, so that the
// tools the program starts trust what it trusts. Does nothing when there is no file. A variable
// that already holds the same value is not set again (setenv is not safe while other threads
// read the environment, and the tests start the program many times in one process).
// Call after fix_folders(). Gives the file exported, or "".
std::filesystem::path install_trust_bundle();

}  // namespace vm
