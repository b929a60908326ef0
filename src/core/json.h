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

// Appenders for writers that build reply or store text straight from typed data, without
// building JSON values first; each writes exactly what dump_reply / dump_store write for the
// same value.
// A string, quoted and escaped.
void append_json_string(std::string& out, std::string_view utf8);
// A float in float_text form; "null" for a non-finite value. Allocates nothing of its own.
void append_json_float(std::string& out, double value);
// An integer.
void append_json_int(std::string& out, long long value);
// The same at `p` for text sized ahead, giving the end: a string needs at most
// json_string_room(s) bytes, a number at most JSON_NUMBER_ROOM.
char* write_json_string(char* p, std::string_view utf8);
char* write_json_float(char* p, double value);
char* write_json_int(char* p, long long value);
inline size_t json_string_room(std::string_view utf8) { return 6 * utf8.size() + 2; }
inline constexpr size_t JSON_NUMBER_ROOM = 32;
// Any value in the reply form.
void append_reply(std::string& out, const Json& value);
// Any value in the store form, as written at nesting `depth` (nested lines indented by
// (depth + 1) * 2 spaces; the first line is not indented).
void append_store(std::string& out, const Json& value, int depth);

// A value already written in the reply form, carried inside a Json so that a reply can hold a
// big part written once from typed data (a nest's geometry, a long list of records) without
// building it as JSON values. dump_reply writes the text as it is; dump_store reads it and
// writes its store form. Only for values on their way into a reply: it compares unequal to the
// same value built as JSON, and `text` must be one complete JSON value in the reply form.
Json reply_fragment(std::string_view text);
bool is_reply_fragment(const Json& value);
// The fragment's text; "" for any other value.
std::string_view reply_fragment_text(const Json& value);

// True when both values would be written as the same text: the same types, keys in the same
// order, floats equal to the last bit (so 1 and 1.0, or 0.0 and -0.0, differ).
bool same_json_text(const Json& a, const Json& b);

// The reply fragment of a document that changes rarely (a catalog, the roll list), kept with a
// copy of the document it was written from: the text is written again only after the document
// changed (found by same_json_text, a walk without allocation). Not thread-safe: the owner
// guards it (the state lock for module documents).
class ReplyFragmentCache {
 public:
  // The fragment of `value` itself.
  Json fragment_of(const Json& value);
  // The fragment of what `render()` writes (reply text) from `source`, written again only after
  // `source` changed.
  template <typename Render>
  Json fragment_for(const Json& source, Render&& render) {
    if (!valid_ || !same_json_text(source_, source)) {
      source_ = source;
      fragment_ = reply_fragment(render());
      valid_ = true;
    }
    return fragment_;
  }

 private:
  Json source_;
  Json fragment_;
  bool valid_ = false;
};

}  // namespace vm
