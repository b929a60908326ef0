/*
 * Converts PDF and PLT patterns to SVG and checks that each result holds either an SVG or a note
 * saying why there is none. PDF input comes from stored test files, PLT input from short literals.
 * The converted door is parsed again with the cutter's own SVG reader to check its size in inches.
 */
#include "kits/pattern_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cutter_core/svg_reader.h"

namespace vm {
namespace {

// Binary mode keeps the PDF bytes as they are. A file that can't be opened gives an empty string,
// so the failure shows up later, in the conversion.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::filesystem::path(VM_TEST_DATA) / rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PatternConvert, PdfFirstPageBecomesSvgOrANote) {
  const ConvertedPattern door = pdf_to_svg_text(fixture("kits/door.pdf"));
  // Without a converter the stored file still gets its note, and the return skips the checks that
  // need a real conversion.
  if (!pdf_converter_available()) {
    EXPECT_FALSE(door.svg);
    EXPECT_EQ(door.note,
              "PDF converter not installed: the PDF was stored but not converted. SVG is more "
              "reliable for cutting.");
    return;
  }
  // This must be an ASSERT, as the lines below dereference door.svg.
  ASSERT_TRUE(door.svg) << door.note;
  EXPECT_EQ(door.note, "");
  const cutter::SvgPattern piece = cutter::parse_svg_text(*door.svg);
  EXPECT_NEAR(piece.sizing.width_in.value_or(0), 2.0, 1e-9);
  EXPECT_NEAR(piece.sizing.height_in.value_or(0), 1.0, 1e-9);

  struct Case { std::string bytes, note; } cases[] = {
      {fixture("kits/blank.pdf"),
       "No vector paths in this PDF. Export SVG from the cutter software if you can."},
      {fixture("kits/nopages.pdf"), "PDF has no pages. SVG is more reliable for cutting."},
  };
  for (const auto& c : cases) {
    const ConvertedPattern r = pdf_to_svg_text(c.bytes);
    EXPECT_FALSE(r.svg);
    EXPECT_EQ(r.note, c.note);
  }
  const ConvertedPattern junk = pdf_to_svg_text("this is no PDF");
  EXPECT_FALSE(junk.svg);
  // Only the start and end of the note are compared; the reason inside the brackets is left open.
  EXPECT_EQ(junk.note.rfind("Could not open PDF (", 0), 0u) << junk.note;
  EXPECT_NE(junk.note.find("). SVG is more reliable for cutting."), std::string::npos) << junk.note;
}

TEST(PatternConvert, PltWithoutPenDownGivesItsNote) {
  const ConvertedPattern r = plt_to_svg_text("IN;PU0,0;PU100,100;");
  EXPECT_FALSE(r.svg);
  EXPECT_EQ(r.note, "No HP-GL pen paths in this PLT.");
  // One PD may carry several coordinate pairs: here the pen draws to 1016,0 and then on to
  // 1016,1016.
  EXPECT_TRUE(plt_to_svg_text("IN;PU0,0;PD1016,0,1016,1016;PU;").svg);
  EXPECT_EQ(plt_to_svg_text("PD9999999999,0;").note,
            "The PLT has a coordinate beyond the plotter's range.");
}

}  // namespace
}  // namespace vm
