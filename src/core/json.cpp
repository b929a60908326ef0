/*
 * Turns Json values into text and back. Two recursive writers, write_compact for replies and
 * write_indented for stores, share the same string and number writers. The write_json_ functions
 * fill a buffer that the caller has sized and return the new end, while the append_ functions add
 * to a string. A reply fragment is ready-made JSON text carried in a binary value: compact output
 * copies it in, indented output parses it again. ReplyFragmentCache keeps the last fragment, so an
 * unchanged value is not written out anew.
 */
#include "core/json.h"

#include "core/numbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vm {
namespace {

// The binary subtype that marks a reply fragment. Parsed JSON text never holds binary values,
// so no value read from a request or a file can pass for one.
constexpr std::uint64_t FRAGMENT_SUBTYPE = 0x76;

// Writes six bytes and no NUL. Only the low 16 bits of v are used, so code points from 0x10000
// must be split into surrogates first.
char* put_hex4(char* p, unsigned v) {
  static const char* digits = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'u';
  *p++ = digits[(v >> 12) & 0xF];
  *p++ = digits[(v >> 8) & 0xF];
  *p++ = digits[(v >> 4) & 0xF];
  *p++ = digits[v & 0xF];
  return p;
}

// Decodes one UTF-8 sequence at s[i]; invalid bytes come back as U+FFFD, one byte consumed.
unsigned decode_utf8(std::string_view s, size_t& i) {
  // Overlong forms, surrogates and values past 0x10FFFF fail the range checks and fall through to
  // the end. Only one byte is consumed there, so E2 82 cut off at the end of the text gives two
  // U+FFFD.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = byte(i);
  auto cont = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  if (c < 0x80) { i += 1; return c; }
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(i + 1)) {
    unsigned cp = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    unsigned cp = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) { i += 3; return cp; }
  }
  if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    unsigned cp = ((c & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                  (byte(i + 3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
  }
  i += 1;
  return 0xFFFD;
}

// True for the bytes written as they are: printable ASCII other than the quote and backslash,
// and DEL.
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// True when one of the eight bytes of `w` is not plain: below 0x20, from 0x80, '"' or '\\'.
bool special_in(std::uint64_t w) {
  // Each test leaves the top bit of a matching byte set. Subtracting 0x20 from 0x0A wraps to 0xEA,
  // top bit set, while 0x41 gives 0x21. XOR with a repeated character turns equal bytes into zero
  // for has_zero. A borrow can wrongly mark the next higher byte, but only when a lower byte truly
  // matched, so the yes or no answer is exact.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (w & highs) || below_space || has_zero(w ^ (ones * '"')) || has_zero(w ^ (ones * '\\'));
}

char* put_two(char* p, char a, char b) {
  *p++ = a;
  *p++ = b;
  return p;
}

void append_string(std::string& out, std::string_view s) {
  constexpr size_t SHORT = 64;
  if (s.size() <= SHORT) {
    char buf[6 * SHORT + 2];
    out.append(buf, write_json_string(buf, s));
    return;
  }
  const size_t old = out.size();
  out.resize(old + json_string_room(s));
  char* end = write_json_string(out.data() + old, s);
  out.resize(static_cast<size_t>(end - out.data()));
}

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_json_int(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      out.append(buf, res.ptr);
      break;
    }
    // Non-finite values are never written; they mean "no number".
    case Json::value_t::number_float: append_json_float(out, v.get<double>()); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::binary:
      if (is_reply_fragment(v))
        out += reply_fragment_text(v);
      else
        out += "null";
      break;
    default: break;
  }
}

void write_compact(std::string& out, const Json& v) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      append_string(out, it.key());
      out += ": ";
      write_compact(out, it.value());
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      write_compact(out, e);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

void write_indented(std::string& out, const Json& v, int depth) {
  // Copying the text in would break the indented layout, so it is parsed and laid out afresh; text
  // that does not parse is written as null.
  if (is_reply_fragment(v)) {
    std::optional<Json> parsed = parse_json(reply_fragment_text(v));
    write_indented(out, parsed ? *parsed : Json(), depth);
    return;
  }
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  if (v.is_object()) {
    if (v.empty()) { out += "{}"; return; }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      append_string(out, it.key());
      out += ": ";
      write_indented(out, it.value(), depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) { out += "[]"; return; }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      write_indented(out, e, depth + 1);
    }
    newline(depth);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

std::string dump_reply(const Json& value) {
  std::string out;
  // A reply that carries big fragments (a nest's geometry, a list of rows) is sized for them at
  // once instead of growing by copies.
  size_t fragments = 0;
  if (value.is_object() || value.is_array())
    for (const auto& v : value) fragments += reply_fragment_text(v).size();
  if (fragments) out.reserve(fragments + 16384);
  write_compact(out, value);
  return out;
}

std::string dump_store(const Json& value, bool final_newline) {
  std::string out;
  write_indented(out, value, 0);
  if (final_newline) out += '\n';
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value. The text "null" parses to a null
  // Json, which is a result and not nullopt.
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::string json_quote(std::string_view utf8) {
  std::string out;
  append_string(out, utf8);
  return out;
}

// p needs room for six bytes per input byte plus the two quotes; no NUL is added.
char* write_json_string(char* p, std::string_view s) {
  *p++ = '"';
  const char* d = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of plain bytes go in at once, eight at a time while no byte of the eight needs an
    // escape; only escapes and non-ASCII take the slow path.
    size_t run = i;
    while (run + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, d + run, 8);
      if (special_in(w)) break;
      run += 8;
    }
    while (run < n && plain_byte(static_cast<unsigned char>(d[run]))) ++run;
    if (run > i) {
      std::memcpy(p, d + i, run - i);
      p += run - i;
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': p = put_two(p, '\\', '"'); break;
        case '\\': p = put_two(p, '\\', '\\'); break;
        case '\n': p = put_two(p, '\\', 'n'); break;
        case '\r': p = put_two(p, '\\', 'r'); break;
        case '\t': p = put_two(p, '\\', 't'); break;
        case '\b': p = put_two(p, '\\', 'b'); break;
        case '\f': p = put_two(p, '\\', 'f'); break;
        default: p = put_hex4(p, c); break;  // the other control characters
      }
      continue;
    }
    unsigned cp = decode_utf8(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      p = put_hex4(p, 0xD800 + (cp >> 10));
      p = put_hex4(p, 0xDC00 + (cp & 0x3FF));
    } else {
      p = put_hex4(p, cp);
    }
  }
  *p++ = '"';
  return p;
}

void append_json_string(std::string& out, std::string_view utf8) { append_string(out, utf8); }

void append_json_int(std::string& out, long long value) {
  char buf[JSON_NUMBER_ROOM];
  out.append(buf, write_json_int(buf, value));
}

// The longest value, -9223372036854775808, takes 20 characters, within the 24 allowed here.
char* write_json_int(char* p, long long value) {
  return std::to_chars(p, p + 24, value).ptr;
}

// float_text without its temporaries: the shortest round-trip digits in scientific form, then
// the same placement rules (exponent form below 1e-4 and from 1e16, ".0" on whole values).
char* write_json_float(char* p, double value) {
  auto put = [&](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  };
  if (!std::isfinite(value)) {
    put("null");
    return p;
  }
  if (value == 0.0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
    return p;
  }
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* q = buf;
  if (*q == '-') {
    *p++ = '-';
    ++q;
  }
  // 1234.5 arrives as 1.2345e+03 and leaves the digits 12345 and the exponent 3.
  char digits[24];
  size_t nd = 0;
  for (; q < res.ptr && *q != 'e'; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is skipped.
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), res.ptr, exp);
  if (exp < -4 || exp >= 16) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      put({digits + 1, nd - 1});
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) *p++ = '0';
    return write_json_int(p, a);
  }
  // 0.00123 has the digits 123 and exponent -3, so two zeros follow the point.
  if (exp < 0) {
    put("0.");
    for (int k = 0; k < -exp - 1; ++k) *p++ = '0';
    put({digits, nd});
    return p;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // 1200 has the digits 12 and int_len 4, so two zeros and ".0" follow. 1234.5 has more digits
  // than int_len, which puts the point after 1234.
  if (nd <= int_len) {
    put({digits, nd});
    for (size_t k = nd; k < int_len; ++k) *p++ = '0';
    put(".0");
  } else {
    put({digits, int_len});
    *p++ = '.';
    put({digits + int_len, nd - int_len});
  }
  return p;
}

void append_json_float(std::string& out, double value) {
  char buf[JSON_NUMBER_ROOM];
  out.append(buf, write_json_float(buf, value));
}

void append_reply(std::string& out, const Json& value) { write_compact(out, value); }

void append_store(std::string& out, const Json& value, int depth) {
  write_indented(out, value, depth);
}

// The text is copied but not checked. It must be one complete JSON value, since write_compact puts
// it into the output as it is.
Json reply_fragment(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), FRAGMENT_SUBTYPE);
}

bool is_reply_fragment(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& b = value.get_binary();
  return b.has_subtype() && b.subtype() == FRAGMENT_SUBTYPE;
}

// The view points into the value's own bytes and lasts only while that value lives unchanged.
// Other values give an empty view.
std::string_view reply_fragment_text(const Json& value) {
  if (!is_reply_fragment(value)) return {};
  const auto& b = value.get_binary();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Stricter than ==, under which 1 equals 1.0 and 0.0 equals -0.0 although their texts differ.
// Types must match first, and floats are compared bit by bit, so a NaN also matches its own copy.
bool same_json_text(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.key() != y.key() || !same_json_text(x.value(), y.value())) return false;
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!same_json_text(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    case Json::value_t::binary:
      return a.get_binary() == b.get_binary();  // bytes and subtype
    default:
      return a == b;
  }
}

// A copy of the last value is kept and compared in full, so callers need not announce changes.
// valid_ keeps the first call from matching a source_ that was never filled.
Json ReplyFragmentCache::fragment_of(const Json& value) {
  if (!valid_ || !same_json_text(source_, value)) {
    source_ = value;
    fragment_ = reply_fragment(dump_reply(value));
    valid_ = true;
  }
  return fragment_;
}

// Gives a reference into obj, which must outlive it, or to a shared null. A missing key and an
// explicit null look the same here; has_member tells them apart.
const Json& member(const Json& obj, std::string_view key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it != obj.end() ? *it : none;
}

bool has_member(const Json& obj, std::string_view key) {
  return obj.is_object() && obj.find(key) != obj.end();
}

}  // namespace vm
