// Hashes, encodings and randomness (OpenSSL).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);
// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode(std::string_view data);
// Decodes standard or URL-safe base64, padding optional; empty on malformed input.
std::string base64_decode(std::string_view text);
// `n` bytes from the cryptographic random source.
std::string random_bytes(size_t n);
// A random (version 4) UUID in its canonical lower-case form.
std::string uuid4();
// The UUID's 32 hexadecimal digits without hyphens.
std::string uuid4_hex();

}  // namespace vm
