#include "core/json.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(ReplyWriter, SeparatorsOrderAndNumbers) {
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
  EXPECT_EQ(dump_store(v, true), expected + "\n");
  EXPECT_EQ(dump_store(Json::array()), "[]");
}

TEST(JsonReader, RoundTripsAndRefusesNonJson) {
  auto v = parse_json("{\"a\": [1, 2.5, \"x\"], \"b\": 5.0}");
  ASSERT_TRUE(v);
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

}  // namespace
}  // namespace vm
