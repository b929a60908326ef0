// Text rules shared by every module: trimming, the normalised compare form, UTF-8 checks.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace vm {

// Blanks are ASCII whitespace (space, tab, CR, LF, VT, FF).
bool is_blank_char(char c);
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);

// ASCII lower / upper case; other bytes unchanged.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view haystack, std::string_view needle);
bool starts_with_icase(std::string_view s, std::string_view prefix);

// A JSON value as text: null as "", strings as they are, numbers in their store form,
// booleans as "True"/"False" (the program's historic text form), containers as reply JSON.
std::string as_text(const Json& value);

// The value as text, trimmed, lower-cased, runs of blanks collapsed to one space.
std::string _norm(const Json& value);
std::string _norm(std::string_view text);
inline std::string _norm(const std::string& text) { return _norm(std::string_view(text)); }
inline std::string _norm(const char* text) { return _norm(std::string_view(text)); }

// Splits on runs of blanks.
std::vector<std::string> split_blank(std::string_view s);
// Splits on every `sep`, keeping empty parts ("a||b" gives "a", "", "b").
std::vector<std::string> split_on(std::string_view s, char sep);

// The first `n` characters (code points, not bytes) of UTF-8 text.
std::string utf8_prefix(std::string_view s, size_t n);
// The number of characters (code points) of UTF-8 text.
size_t utf8_length(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// True for the values the program reads as "yes": JSON true, non-zero numbers, non-empty text.
bool truthy(const Json& value);

// Escapes text for an HTML text node or a quoted attribute value.
std::string html_escape(std::string_view s);

}  // namespace vm
