/*
 * Pins down the text helpers: normalising and trimming, compares without letter case, JSON values
 * as text, UTF-8 checks, splitting and HTML escaping. Each case passes literals to pure calls, so
 * the order of the tests does not matter.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Text, NormTrimsLowersAndCollapses) {
  EXPECT_EQ(_norm(Json("  Apex   ULTRA\t 20 ")), "apex ultra 20");
  EXPECT_EQ(_norm(Json()), "");
  EXPECT_EQ(_norm(Json(20)), "20");
  EXPECT_EQ(_norm(Json(2.5)), "2.5");
  EXPECT_EQ(trim(" \t x y \n"), "x y");
}

TEST(Text, CaseInsensitiveCompares) {
  EXPECT_TRUE(iequals("USB Plotter", "usb plotter"));
  EXPECT_FALSE(iequals("USB Plotter", "usb plotter "));
  EXPECT_TRUE(icontains("Office GCC Expert", "gcc"));
  EXPECT_TRUE(starts_with_icase("IPP://host", "ipp://"));
}

TEST(Text, AsTextOfEveryKind) {
  EXPECT_EQ(as_text(Json()), "");
  EXPECT_EQ(as_text(Json("a")), "a");
  EXPECT_EQ(as_text(Json(5)), "5");
  EXPECT_EQ(as_text(Json(5.0)), "5.0");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
  // In order: a byte that never occurs in UTF-8, an overlong form of "/", a surrogate, a sequence
  // cut short, and a code point above U+10FFFF.
  for (std::string bad : {std::string("\xff"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                          std::string("\xe2\x80"), std::string("\xf4\x90\x80\x80")})
    EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(Text, SplitOnAndUtf8Prefix) {
  EXPECT_EQ(split_on("a||b", '|'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_on("", '|'), (std::vector<std::string>{""}));
  // The limit counts characters, not bytes: four characters are five bytes here, and the two-byte
  // é is not cut.
  EXPECT_EQ(utf8_prefix("caf\xc3\xa9 au lait", 4), "caf\xc3\xa9");
  EXPECT_EQ(utf8_prefix("ab", 10), "ab");
}

TEST(Text, HtmlEscape) {
  EXPECT_EQ(html_escape("<a href=\"x\">O'Neil & Sons</a>"),
            "&lt;a href=&quot;x&quot;&gt;O&#x27;Neil &amp; Sons&lt;/a&gt;");
}

}  // namespace
}  // namespace vm
