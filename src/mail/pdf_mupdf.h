// MuPDF's HTML layout as the PDF maker of last resort (built only with VELLUMARK_HAVE_MUPDF).
#pragma once

#include <filesystem>
#include <string>

namespace vm {

// True when this build carries MuPDF.
bool mupdf_html_to_pdf_available();

// Lays out `html` (UTF-8; bad bytes replaced) on US-letter pages (612 x 792 points) inside a
// box inset 36 points on every side, page after page until it is all placed, and writes the
// PDF. "" on success, else why not.
std::string mupdf_html_to_pdf(const std::string& html, const std::filesystem::path& pdf_path);

}  // namespace vm
