#include "mail/pdf_mupdf.h"

namespace vm {

#ifndef VELLUMARK_HAVE_MUPDF
bool mupdf_html_to_pdf_available() { return false; }
std::string mupdf_html_to_pdf(const std::string&, const std::filesystem::path&) {
  return "this build has no PDF layout of its own";
}
#endif

}  // namespace vm
