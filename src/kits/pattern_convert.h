// Turning a shop's own PDF and HP-GL pattern files into SVG text the pattern reader takes.
// Safe to call from any thread; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vm {

struct ConvertedPattern {
  std::optional<std::string> svg;  // the SVG text (UTF-8), or none
  std::string note;                // why there is none; empty when converted
};

// True when this build renders PDF files (MuPDF).
bool pdf_converter_available();

// The first page of a PDF as SVG through MuPDF's SVG device. Without MuPDF, or when the file
// does not open, has no page or draws no vector path, no SVG and a note saying why.
ConvertedPattern pdf_to_svg_text(std::string_view data);

// The pen paths of an HP-GL plot file (bytes read as Latin-1) as an SVG in inches; no SVG and
// "No HP-GL pen paths in this PLT." when it draws nothing, or the reader's failure as the note.
ConvertedPattern plt_to_svg_text(std::string_view data);

}  // namespace vm
