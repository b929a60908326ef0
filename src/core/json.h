// JSON values and the two text forms the program writes.
//
// Reply form: one line, ", " between items, ": " after keys. Store form: two-space indentation,
// one element or key per line. Both write every non-ASCII character as a lower-case \uXXXX
// escape (surrogate pairs above U+FFFF), leave "/" alone, use the short escapes for
// \n \r \t \" \\ \b \f, and write floats in shortest round-trip form (see float_text).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vm {

using Json = nlohmann::ordered_json;

// Compact single-line reply text.
std::string dump_reply(const Json& value);

// Indented store text; `final_newline` for the few files that end with one.
std::string dump_store(const Json& value, bool final_newline = false);

// Parses JSON text; nullopt when it is not valid JSON (NaN and Infinity are not JSON).
std::optional<Json> parse_json(std::string_view text);

// The member `key` of an object; null when it is absent or `obj` is not an object. A reference,
// so large records are never copied to read one field. The lenient field reading of requests.
const Json& member(const Json& obj, std::string_view key);
// True when `obj` is an object holding `key` (its value may be null).
bool has_member(const Json& obj, std::string_view key);

// The value as a JSON string escaped for JSON text (with quotes).
std::string json_quote(std::string_view utf8);

}  // namespace vm
