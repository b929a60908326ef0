/*
 * Feeds short SVG texts to parse_svg_text and read_svg_sizing_text and checks the polylines in
 * inches, the reported sizing, and the exception or message a bad text gives. The svg() helper
 * wraps a body in a root element, failure_of turns a CutterError into its message, and expect_near
 * compares polylines with a small tolerance. Results come back normalised, with the smallest x and
 * y moved to 0, so many bodies carry an extra shape that pins the origin. The tests share no state
 * and may run in any order.
 */
#include "cutter_core/svg_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

// Both arguments are pasted in unescaped, so a caller can pass an empty string, a duplicate
// attribute or a broken reference and have the parser see it as written.
std::string svg(const std::string& root_attrs, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root_attrs + ">" + body + "</svg>";
}

// The strict XML tests get their messages through this function as well, which works because
// XmlError is caught here as a CutterError. An exception of another kind passes through and fails
// the calling test.
std::string failure_of(const std::string& text) {
  try {
    parse_svg_text(text);
  } catch (const CutterError& e) {
    return e.what();
  }
  // A marker text instead of an empty string, so a failed comparison shows plainly that the parser
  // accepted the input.
  return "(no failure)";
}

// The size checks must come before the indexing below. A failed ASSERT returns from this helper
// alone; the calling test runs on.
void expect_near(const Polylines& got, const Polylines& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << what << " polyline " << i;
    for (std::size_t j = 0; j < got[i].size(); ++j) {
      // The tolerance absorbs the rounding of divisions by 96 and of the shift to the origin.
      EXPECT_NEAR(got[i][j].x, want[i][j].x, 1e-12) << what << " [" << i << "][" << j << "]";
      EXPECT_NEAR(got[i][j].y, want[i][j].y, 1e-12) << what << " [" << i << "][" << j << "]";
    }
  }
}

// Each case draws one line (and a point at the origin to pin the normalisation), so the result
// shows the user-unit scale along x and y.
struct UnitCase {
  std::string name;
  std::string root;
  std::string body;
  // In inches and after normalisation, in document order.
  Polylines expected;
  friend void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }
};

class SvgUnitTest : public testing::TestWithParam<UnitCase> {};

TEST_P(SvgUnitTest, ScalesUserUnits) {
  const UnitCase& c = GetParam();
  expect_near(parse_svg_text(svg(c.root, c.body)).segments, c.expected, c.name);
}

// With a size and a viewBox the scale is size over box, per axis: 10in over 100 units and 10in
// over 50 take (10, 10) to (1, 2). Without both, one unit is 1/96 inch, so 96 units give 1 even
// when the width says 254mm. A percent or zero size counts as absent. In the group case x is 10 +
// 2 × 1 = 12 units, or 0.125. In the nested case the ends are 96 + 2 × (1 + 0) = 98 and 96 + 2 ×
// (1 + 47) = 192 units, and 192 / 96 = 2.
INSTANTIATE_TEST_SUITE_P(
    UserBox, SvgUnitTest,
    testing::Values(
        UnitCase{"viewbox_100_units_per_inch", R"(width="10in" height="5in" viewBox="0 0 1000 500")",
                 R"(<line x1="0" y1="0" x2="1000" y2="0"/>)", {{{0, 0}, {10, 0}}}},
        UnitCase{"millimetres_without_viewbox", R"(width="254mm" height="100mm")",
                 R"(<line x1="0" y1="0" x2="96" y2="0"/>)", {{{0, 0}, {1, 0}}}},
        UnitCase{"viewbox_without_size", R"(viewBox="0 0 50 50")",
                 R"(<line x1="0" y1="0" x2="96" y2="48"/>)", {{{0, 0}, {1, 0.5}}}},
        UnitCase{"percent_width_counts_missing", R"(width="100%" height="100%" viewBox="0 0 10 10")",
                 R"(<line x1="0" y1="0" x2="96" y2="0"/>)", {{{0, 0}, {1, 0}}}},
        UnitCase{"zero_size_counts_missing", R"(width="0in" height="0" viewBox="0 0 10 10")",
                 R"(<line x1="0" y1="0" x2="96" y2="48"/>)", {{{0, 0}, {1, 0.5}}}},
        UnitCase{"zero_size_without_viewbox", R"(width="0mm" height="0in")",
                 R"(<line x1="0" y1="0" x2="96" y2="48"/>)", {{{0, 0}, {1, 0.5}}}},
        UnitCase{"independent_x_and_y", R"(width="10in" height="10in" viewBox="0 0 100 50")",
                 R"(<line x1="0" y1="0" x2="10" y2="10"/>)", {{{0, 0}, {1, 2}}}},
        UnitCase{"viewbox_origin_is_subtracted_then_normalised",
                 R"(width="2in" height="2in" viewBox="-10 -10 20 20")",
                 R"(<polyline points="-10 -10 10 10"/>)", {{{0, 0}, {2, 2}}}},
        UnitCase{"three_numbers_is_no_viewbox", R"(width="1in" height="1in" viewBox="0 0 10")",
                 R"(<line x1="0" y1="0" x2="48" y2="0"/>)", {{{0, 0}, {0.5, 0}}}},
        UnitCase{"group_transform_right_most_first", "",
                 R"~(<g transform="translate(10,0) scale(2)"><line x1="1" y1="0" x2="1" y2="48"/></g>)~"
                 R"(<line x1="0" y1="0" x2="0" y2="1"/>)",
                 {{{0.125, 0}, {0.125, 1}}, {{0, 0}, {0, 1.0 / 96}}}},
        UnitCase{"nested_transforms_parent_then_own", R"~(transform="translate(96 0)")~",
                 R"~(<g transform="scale(2)"><g transform="translate(1 1)">)~"
                 R"(<line x1="0" y1="0" x2="47" y2="0"/></g></g><line x1="-96" y1="0" x2="-96" y2="2"/>)",
                 {{{98.0 / 96, 2.0 / 96}, {2, 2.0 / 96}}, {{0, 0}, {0, 2.0 / 96}}}}));

// 254mm is 10 inches, so 10 / 1000 gives a scale of 0.01 along x, and 5 / 500 gives the same along
// y although the two units differ.
TEST(SvgReader, ReportsTheSizing) {
  const SvgPattern p = parse_svg_text(
      svg(R"(width="254mm" height="5in" viewBox="0 0 1000 500")", R"(<line x2="10" y2="10"/>)"));
  // The width is reported as the text stood in the file, unit included, not as a converted number.
  EXPECT_EQ(p.sizing.width, "254mm");
  EXPECT_EQ(p.sizing.width_unit, "mm");
  EXPECT_EQ(p.sizing.height_unit, "in");
  EXPECT_TRUE(p.sizing.has_viewbox);
  EXPECT_TRUE(p.sizing.physical_units_explicit);
  EXPECT_DOUBLE_EQ(p.sizing.scale_x, 0.01);
  EXPECT_DOUBLE_EQ(p.sizing.scale_y, 0.01);
  EXPECT_EQ(p.sizing.box.width, 1000);

  // Reading the sizing does not insist on an svg root, while parse_svg_text refuses an html one. A
  // percent sign is reported as the unit, yet it does not count as an explicit physical size.
  const SvgSizing bare = read_svg_sizing_text(R"(<html width="10" height="50%"/>)");
  EXPECT_EQ(bare.width_unit, "");
  EXPECT_EQ(bare.height_unit, "%");
  EXPECT_FALSE(bare.physical_units_explicit);
  EXPECT_FALSE(bare.has_viewbox);
  EXPECT_EQ(bare.box.width, 10);  // 96 × (10/96 in)
  EXPECT_EQ(bare.box.height, 96);  // no height: 96 × 1
}

// The text and use elements draw nothing and raise no error, which leaves six polylines in
// document order.
TEST(SvgReader, ElementsAndTheirDrawRules) {
  const std::string body =
      R"(<rect x="1" y="2" width="3" height="4" rx="1"/>)"
      R"(<circle cx="0" cy="0" r="1"/>)"
      R"(<ellipse cx="0" cy="0" rx="2" ry="1"/>)"
      R"(<polygon points="0 0 1 0 1 1"/>)"
      R"(<polygon points="0 0 1 0 0 0"/>)"
      R"(<polyline points="0 0 1 0 1 1"/>)"
      R"(<text x="0" y="0">A</text><use href="#a"/>)";
  const Polylines segs = parse_svg_text(svg(R"(viewBox="0 0 96 96")", body)).segments;
  ASSERT_EQ(segs.size(), 6u);
  EXPECT_EQ(segs[0].size(), 5u);    // rect, corner radius ignored
  // 128 steps round the curve plus the first point repeated at the end to close it.
  EXPECT_EQ(segs[1].size(), 129u);  // circle
  EXPECT_EQ(segs[2].size(), 129u);  // ellipse
  EXPECT_EQ(segs[3].size(), 4u);    // polygon closed
  EXPECT_EQ(segs[4].size(), 3u);    // polygon already closed
  EXPECT_EQ(segs[5].size(), 3u);    // polyline stays open
  // The ellipse spans 4 user units across, the circle 2; the smallest x (-2) became 0.
  EXPECT_NEAR(segs[2][0].x, 4.0 / 96, 1e-15);
  // Point 0 lies at the right end of the circle and point 64 half a turn on, at the left end.
  // After the shift by 2 their x values are 1 + 2 = 3 and -1 + 2 = 1 units.
  EXPECT_NEAR(segs[1][0].x, 3.0 / 96, 1e-15);
  EXPECT_NEAR(segs[1][64].x, 1.0 / 96, 1e-15);
  // The rect's corner (1, 2) moves by 2 in x for the ellipse's left end and by 1 in y for the top
  // of the round shapes, which gives (3, 3).
  EXPECT_EQ(segs[0][0], (Point{3.0 / 96, 3.0 / 96}));
}

TEST(SvgReader, FaultyElementsAreDroppedAndTheRestRemains) {
  // One bad element must not cost the user the whole file. In the scaled group each number is
  // finite, but 1e300 × 1e300 overflows to infinity, so coordinates have to be checked after the
  // transform too.
  const std::string body =
      R"(<path d="M0 0 Q1 1"/>)"       // malformed
      R"(<path d="M0 0 X5 5"/>)"       // unknown command
      R"(<path d="M0 0 L5"/>)"         // malformed
      R"(<path d=""/><path/>)"         // nothing to draw
      R"(<line x1="0" y1="0" x2="10px" y2="5"/>)"  // a unit: not a plain number
      R"(<rect width="50%" height="10"/>)"
      R"(<circle r="0"/><rect width="0" height="5"/><line x1="3" y1="3" x2="3" y2="3"/>)"
      R"(<polyline points="5 5"/>)"
      R"(<path d="M0 0 L1e999 0 L5 5"/>)"  // an infinite coordinate
      R"~(<g transform="scale(1e300)"><line x1="1e300" y1="0" x2="0" y2="0"/></g>)~"
      R"~(<path d="Z 1 M 9 9 L 10 10" transform="skewX(3)"><line x1="0" x2="1"/></path>)~";
  // The inner line has no y1 or y2, which read as 0. It therefore starts at the origin, and
  // normalisation leaves the path's 9 and 10 where they are. The skewX on the path has no effect.
  const Polylines segs = parse_svg_text(svg(R"(viewBox="0 0 96 96")", body)).segments;
  // Left: the path after its leading "Z 1" (skipped) and the line inside it.
  expect_near(segs, {{{9.0 / 96, 9.0 / 96}, {10.0 / 96, 10.0 / 96}}, {{0, 0}, {1.0 / 96, 0}}},
              "dropped");
}

// Faults that fail the file as a whole, in contrast to the dropped elements above. In the last
// case both ends are finite, but their distance of 3.4e308 is beyond the largest double, about
// 1.8e308.
TEST(SvgReader, Failures) {
  EXPECT_EQ(failure_of(R"(<html><body/></html>)"), "Selected file is not an SVG.");
  // Elements without extent are dropped one by one; the file fails because nothing is left after
  // that.
  EXPECT_EQ(failure_of(svg("", R"(<circle r="0"/><rect width="0" height="5"/><line/>)")),
            "No supported cut geometry found.");
  EXPECT_EQ(failure_of(svg("", "")), "No supported cut geometry found.");
  EXPECT_THROW(parse_svg_text("<svg><line x2='1'></svg>"), XmlError);
  EXPECT_THROW(parse_svg_text(""), XmlError);
  // Faults of well-formedness the XML parser itself lets through.
  const std::string line = R"(<line x1="0" y1="0" x2="96" y2="0"/>)";
  // In order: a second root, an element before the root, CDATA after it, and a repeated attribute
  // on a child and on the root. Both entry points must refuse the same files, or the sizing could
  // be shown for a file that then fails to load.
  for (const std::string& text :
       {svg("", line) + "<svg/>", "<g/>" + svg("", line), svg("", line) + "<![CDATA[x]]>", svg("", R"(<line x1="0" x2="96" x2="5"/>)"),
        svg(R"(width="1in" width="2in")", line)}) {
    EXPECT_THROW(parse_svg_text(text), XmlError) << text;
    EXPECT_THROW(read_svg_sizing_text(text), XmlError) << text;
  }
  // Blanks, comments and declarations around the root are fine.
  EXPECT_EQ(parse_svg_text("<?xml version=\"1.0\"?>\n<!-- kit -->\n" + svg("", line) +
                           "\r\n<!-- end -->\n")
                .segments.size(),
            1u);
  // The XmlError handler has to come first. XmlError is also a CutterError, so in the other order
  // the general handler would take it and the wrong type would go unnoticed.
  try {
    parse_svg(VM_TEST_DATA "/svg/no_such_file.svg");
    FAIL();
  } catch (const XmlError&) {
    FAIL() << "a missing file is not an XML fault";
  } catch (const CutterError& e) {
    EXPECT_STREQ(e.what(), "File was not found");
  }
  // Finite points a double cannot span after normalisation.
  EXPECT_EQ(failure_of(svg(R"(width="1in" height="1in" viewBox="0 0 1 1")",
                           R"(<line x1="-1.7e308" y1="0" x2="1.7e308" y2="0"/>)")),
            "Pattern geometry is too large.");
}

// What a strict XML reader refuses fails the file with a parser-style message.
TEST(SvgReader, StrictXmlFaultsFailAsMalformed) {
  // A line that parses by itself, so a text built around it fails for its added fault and not for
  // lack of geometry.
  const std::string line = R"(<line x1="0" y1="0" x2="96" y2="0"/>)";
  // Messages are compared word for word. A well-formed name that is not declared, such as &nbsp;,
  // is undefined, while an ampersand without a complete reference is malformed. Code 0, the
  // surrogate D800 and 110000, one past the last Unicode code point, are valid in syntax but name
  // no XML character. The reference with 4G is no hexadecimal number at all, so it falls under
  // malformed.
  const std::pair<std::string, std::string> cases[] = {
      {svg("", R"(<line x1="&foo;" y1="0" x2="96" y2="0"/>)"), "Undefined entity reference"},
      {svg("", line + "<text>5&nbsp;in</text>"), "Undefined entity reference"},
      {svg("", R"(<line id="a & b" x1="0" y1="0" x2="96" y2="0"/>)"), "Malformed entity reference"},
      {svg("", R"(<line id="a&b" x1="0" y1="0" x2="96" y2="0"/>)"), "Malformed entity reference"},
      {svg("", line + "<text>R&D</text>"), "Malformed entity reference"},
      {svg("", R"(<line id="a<b" x1="0" y1="0" x2="96" y2="0"/>)"),
       "Error parsing element attribute"},
      {svg("", R"(<line id="&#0;" x1="0" x2="96"/>)"), "Reference to an invalid character"},
      {svg("", R"(<line id="&#xD800;" x1="0" x2="96"/>)"), "Reference to an invalid character"},
      {svg("", R"(<line id="&#x110000;" x1="0" x2="96"/>)"), "Reference to an invalid character"},
      {svg("", R"(<line id="&#x4G;" x1="0" x2="96"/>)"), "Malformed entity reference"},
      {svg("", line) + "tail", "Junk outside the document element"},
      {"head" + svg("", line), "Junk outside the document element"},
      {svg("", line) + "&amp;", "Junk outside the document element"},
      {svg("", line) + "<!DOCTYPE svg>", "Junk outside the document element"},
      {"", "No document element found"},
      {"<!-- nothing -->\n", "No document element found"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(failure_of(text), message) << text;
    EXPECT_THROW(read_svg_sizing_text(text), XmlError) << text;
  }
}

// References are decoded as the XML parser does; entities the file declares are accepted but
// never expanded, so a nested declaration cannot grow the file in memory.
TEST(SvgReader, ReferencesDecodeAndDeclaredEntitiesStayUnexpanded) {
  // &#48; is the digit 0 and &#x36; is the digit 6, so x2 reads as "96", which is one inch.
  // Attributes must be decoded before they are parsed as numbers.
  expect_near(parse_svg_text(svg(R"(id="a&amp;b&lt;&gt;&quot;&apos;" viewBox="0 0 96 96")",
                                 R"(<line x1="&#48;" y1="0" x2="9&#x36;" y2="0"/>)"))
                  .segments,
              {{{0, 0}, {1, 0}}}, "character references");
  // &#x69; is the letter i. The width text is reported decoded.
  EXPECT_EQ(read_svg_sizing_text(svg(R"(width="2&#x69;n" height="1in")", "")).width, "2in");

  // Nine levels of ten references each would expand &lol9; to 10^9 copies of "lol", about three
  // billion characters.
  std::string bomb = "<!DOCTYPE svg [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    // Level 1 refers to the plain "lol", and a higher level i to the entity of level i - 1.
    for (int j = 0; j < 10; ++j) bomb += "&lol" + (i > 1 ? std::to_string(i - 1) : "") + ";";
    bomb += "\">";
  }
  // If "w" were expanded, the first line in the body would become a valid 96-unit line, so its
  // absence from the result shows that it was not. "p" is a parameter entity, for use inside the
  // declarations.
  bomb += "<!ENTITY w \"96\"> <!ENTITY % p \"x\">]>\n";
  const std::string text =
      bomb + svg(R"(id="&lol9;" viewBox="0 0 96 96")",
                 R"(<text>&lol9; &lol;</text><line x1="0" y1="0" x2="&w;" y2="0"/>)"
                 R"(<line x1="0" y1="0" x2="0" y2="96"/><![CDATA[&undeclared;]]>)");
  // The line whose end is "&w;" draws nothing: the reference is not a number.
  expect_near(parse_svg_text(text).segments, {{{0, 0}, {0, 1}}}, "declared entities");
  // Parameter entities have their own name space in XML, so declaring %p; does not declare &p;.
  EXPECT_EQ(failure_of(bomb + svg("", "<text>&p;</text>")), "Undefined entity reference");
}

// Element names are matched without their prefix and without regard to case. The translate(5) does
// not show in the result because normalisation moves the line back to 0.
TEST(SvgReader, NamespacedAndUpperCaseNamesCount) {
  const std::string text =
      R"~(<s:SVG xmlns:s="http://www.w3.org/2000/svg"><s:G transform="translate(5)">)~"
      R"(<s:LINE x1="0" y1="0" x2="96" y2="0"/></s:G></s:SVG>)";
  expect_near(parse_svg_text(text).segments, {{{0, 0}, {1, 0}}}, "namespaced");
}

TEST(SvgReader, DeepNestingIsWalkedWithoutRecursion) {
  // Deep enough that one call frame per level could exhaust the stack.
  constexpr int depth = 200000;
  std::string text = "<svg>";
  for (int i = 0; i < depth; ++i) text += "<g transform='translate(1)'>";
  text += "<line x1='0' y1='0' x2='0' y2='96'/>";
  for (int i = 0; i < depth; ++i) text += "</g>";
  text += "<line x1='0' y1='0' x2='0' y2='96'/></svg>";
  // The second line sits outside the groups, so it checks that the transform is restored on
  // leaving them. It also pins x = 0, which keeps the first line at 200000 / 96 inches.
  const Polylines segs = parse_svg_text(text).segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_NEAR(segs[0][0].x, depth / 96.0, 1e-9);  // every level's translate counted
  EXPECT_EQ(segs[1][0].x, 0.0);                    // the sibling after the deep branch
}

// Running out of points ends the whole read, unlike a malformed path, which is merely dropped.
TEST(SvgReader, PointBudgetFailsTheWholeFile) {
  std::string body;
  // Each arc of radius 6000 takes the full 1200 steps.
  std::string d = "M0 0";
  // 1700 pairs of arcs at 1200 steps each ask for 4,080,000 points. Each pair goes out and comes
  // back, so the coordinates stay small and the failure is due to the number of points.
  for (int i = 0; i < 1700; ++i) d += " a6000 6000 0 0 1 12000 0 a6000 6000 0 0 1 -12000 0";
  body = "<path d='" + d + "'/>";
  EXPECT_EQ(failure_of(svg("", body)), "Pattern geometry is too large.");
}

}  // namespace
}  // namespace vm::cutter
