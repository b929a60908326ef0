/*
 * Pins the exact text of the JSON writers and what the reader accepts. Replies go on one line and
 * stores are indented by two spaces, while both escape non-ASCII text. The appending functions are
 * checked against the whole-value writers. Reply fragments, which carry ready-made text inside a
 * Json value, must give the same result as the value built in the ordinary way.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/numbers.h"

namespace vm {
namespace {

TEST(ReplyWriter, SeparatorsOrderAndNumbers) {
  // "b" is inserted before "a" and must come out first, so keys keep insertion order instead of
  // being sorted.
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = Json::array({40.0, 0.1, 5, -0.0, 1e-05, 1e16, 1234.5});
  v["c"] = Json::object();
  v["d"] = nullptr;
  v["e"] = true;
  EXPECT_EQ(dump_reply(v),
            "{\"b\": 1, \"a\": [40.0, 0.1, 5, -0.0, 1e-05, 1e+16, 1234.5], \"c\": {}, "
            "\"d\": null, \"e\": true}");
}

TEST(ReplyWriter, Escapes) {
  struct Case { std::string in; std::string out; } cases[] = {
      {"a/b", "\"a/b\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xc3\xa9", "\"\\u00e9\""},                        // é
      {"\xe2\x80\x94", "\"\\u2014\""},                    // em dash
      {"\xc3\x97", "\"\\u00d7\""},                        // ×
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},        // U+1F600, a surrogate pair
      {"\xff", "\"\\ufffd\""},                           // a stray byte never passes raw
  };
  for (const auto& c : cases) EXPECT_EQ(dump_reply(Json(c.in)), c.out) << c.in;
  // Long strings take another path through the writer: the same text.
  std::string in, out = "\"";
  for (int i = 0; i < 40; ++i)
    for (const auto& c : cases) {
      in += c.in;
      // Drops the quotes around each expected text so that the pieces join into one long string.
      out += c.out.substr(1, c.out.size() - 2);
    }
  EXPECT_EQ(dump_reply(Json(in)), out + "\"");
  // Every special byte at every place of a plain run, across the writer's eight-byte steps.
  std::vector<Case> specials(std::begin(cases), std::end(cases));
  // Space and 0x7f are the lowest and highest ASCII bytes that pass unescaped.
  specials.push_back({" ~\x7f", "\" ~\x7f\""});
  // Lengths 0 to 24 span three steps of eight, and k moves the special text through each position,
  // so it meets every offset within a step.
  for (const auto& c : specials)
    for (size_t len = 0; len <= 24; ++len)
      for (size_t k = 0; k <= len; ++k) {
        std::string plain(len, 'a');
        std::string text = plain.substr(0, k) + c.in + plain.substr(k);
        std::string want =
            "\"" + plain.substr(0, k) + c.out.substr(1, c.out.size() - 2) + plain.substr(k) + "\"";
        ASSERT_EQ(dump_reply(Json(text)), want) << c.in << " at " << k << " of " << len;
      }
}

TEST(StoreWriter, IndentationEmptyContainersAndNewline) {
  Json v = Json::object();
  v["rolls"] = Json::array({Json{{"id", "ROLL-001"}, {"width_in", 40.0}}});
  v["hidden"] = Json::array();
  v["updates"] = Json::object();
  v["name"] = "Caf\xc3\xa9";
  const std::string expected =
      "{\n"
      "  \"rolls\": [\n"
      "    {\n"
      "      \"id\": \"ROLL-001\",\n"
      "      \"width_in\": 40.0\n"
      "    }\n"
      "  ],\n"
      "  \"hidden\": [],\n"
      "  \"updates\": {},\n"
      "  \"name\": \"Caf\\u00e9\"\n"
      "}";
  EXPECT_EQ(dump_store(v), expected);
  // The final newline is written only on request. Empty containers stay on one line in either
  // form.
  EXPECT_EQ(dump_store(v, true), expected + "\n");
  EXPECT_EQ(dump_store(Json::array()), "[]");
}

TEST(JsonReader, RoundTripsAndRefusesNonJson) {
  auto v = parse_json("{\"a\": [1, 2.5, \"x\"], \"b\": 5.0}");
  ASSERT_TRUE(v);
  // The reader has to keep 1 an integer and 5.0 a float, or the text written back would differ
  // from what was read.
  EXPECT_TRUE((*v)["a"][0].is_number_integer());
  EXPECT_TRUE((*v)["b"].is_number_float());
  EXPECT_EQ(dump_reply(*v), "{\"a\": [1, 2.5, \"x\"], \"b\": 5.0}");
  for (const char* bad : {"", "{", "NaN", "[Infinity]", "{'a': 1}", "[1,]"})
    EXPECT_FALSE(parse_json(bad)) << bad;
}

TEST(JsonWriters, NonFiniteIsNeverWritten) {
  Json v = Json::array({std::numeric_limits<double>::infinity(), std::nan("")});
  EXPECT_EQ(dump_reply(v), "[null, null]");
}

TEST(JsonAppenders, FloatsEqualFloatText) {
  std::vector<double> values = {1.0,    -1.0,    0.1,     10.005, 1e-05,   1e16,      1.5e16,
                                1e+16,  9.99e15, 1e-4,    9.9e-5, 123.456, 40.0,      0.5,
                                5e-324, 1e308,   -2.5e-7, 1e21,   12.0,    1234567.0, 0.3};
  std::mt19937_64 rng(13);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach exponents of every size. Those that form an infinity or a NaN are
    // skipped, as they have no float text to compare.
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    // Adds values of everyday size: an integer below 100000 divided by a power of two from 2^0 to
    // 2^39.
    values.push_back(
        std::ldexp(static_cast<double>(rng() % 100000), -static_cast<int>(rng() % 40)));
  }
  for (double d : values) {
    // The leading "x" shows that the function appends and leaves what is already there.
    std::string out = "x";
    append_json_float(out, d);
    ASSERT_EQ(out, "x" + float_text(d)) << d;
  }
  std::string inf;
  append_json_float(inf, std::numeric_limits<double>::infinity());
  EXPECT_EQ(inf, "null");
}

TEST(JsonAppenders, ReplyAndStoreTextEqualTheWriters) {
  // The largest 64-bit unsigned value exceeds the signed range, so a writer that went through a
  // signed integer would print it wrongly.
  Json v = {{"a", Json::array({1, -7, 2.5, "\xc3\xa9\n", nullptr, true})},
            {"b", Json::object()},
            {"c", Json::array({Json{{"x", 1e-05}}, Json::array()})},
            {"u", std::numeric_limits<std::uint64_t>::max()}};
  std::string reply, store;
  append_reply(reply, v);
  append_store(store, v, 0);
  EXPECT_EQ(reply, dump_reply(v));
  EXPECT_EQ(store, dump_store(v));
}

TEST(ReplyFragment, WrittenAsGivenInRepliesAndReadBackInStores) {
  const std::string text = "[[1.0, 2.5], {\"k\": \"\\u00e9\"}]";
  Json v = {{"head", 1}, {"frag", reply_fragment(text)}};
  EXPECT_TRUE(is_reply_fragment(v["frag"]));
  EXPECT_EQ(reply_fragment_text(v["frag"]), text);
  EXPECT_EQ(dump_reply(v), "{\"head\": 1, \"frag\": " + text + "}");
  Json built = {{"head", 1}, {"frag", *parse_json(text)}};
  // The store must not contain the fragment's compact text. It is read back and indented like the
  // value built from the same text.
  EXPECT_EQ(dump_store(v), dump_store(built));
  // Binary values that are not fragments stay "no value".
  EXPECT_FALSE(is_reply_fragment(Json::binary({1, 2})));
  EXPECT_EQ(dump_reply(Json::binary({1, 2})), "null");
  EXPECT_FALSE(is_reply_fragment(Json("[1]")));
}

TEST(ReplyFragment, CacheWritesAgainOnlyWhenTheTextWouldChange) {
  struct Case {
    Json a, b;
    bool same;
  } cases[] = {
      {Json{{"a", 1}, {"b", "x"}}, Json{{"a", 1}, {"b", "x"}}, true},
      {Json{{"a", 1}}, Json{{"a", 1.0}}, false},  // equal numbers, other text
      {Json::array({0.0}), Json::array({-0.0}), false},
      {Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}, {"a", 1}}, false},  // key order
      {Json::array({1, Json::array({2})}), Json::array({1, Json::array({2, 3})}), false},
      {Json(5u), Json(5), false},
  };
  for (const auto& c : cases) {
    // The comparison may say no to values that write the same, as 5u and 5 do, which costs only
    // another write. A wrong yes would let old text be served for a changed value.
    EXPECT_EQ(same_json_text(c.a, c.b), c.same) << c.a.dump() << " " << c.b.dump();
    if (c.same) {
      EXPECT_EQ(dump_reply(c.a), dump_reply(c.b));
    }
    // A fresh cache per case sees a first and then b, so where the texts differ, the second call
    // must not return the first one's text.
    ReplyFragmentCache cache;
    EXPECT_EQ(reply_fragment_text(cache.fragment_of(c.a)), dump_reply(c.a));
    EXPECT_EQ(reply_fragment_text(cache.fragment_of(c.b)), dump_reply(c.b));
  }
}

}  // namespace
}  // namespace vm
