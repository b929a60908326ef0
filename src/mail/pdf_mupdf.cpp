#include "mail/pdf_mupdf.h"

#include <string>

#ifdef VELLUMARK_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
}
#endif

namespace vm {

#ifndef VELLUMARK_HAVE_MUPDF

bool mupdf_html_to_pdf_available() { return false; }
std::string mupdf_html_to_pdf(const std::string&, const std::filesystem::path&) {
  return "this build has no PDF layout of its own";
}

#else

namespace {

// The text as valid UTF-8: every byte that starts no valid sequence becomes U+FFFD.
std::string utf8_replaced(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte sets the length: 0xC3 gives 2, 0xE2 gives 3, and a stray continuation byte
    // such as 0x80 gives 0. The next line also refuses C0 and C1, which only start overlong forms,
    // and leads above F4, which lie past U+10FFFF.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= in.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
    for (size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (ok && n == 4) {
      unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so good text after a broken start survives: E2 41 becomes U+FFFD
      // followed by "A".
      ++i;
    }
  }
  return out;
}

constexpr float PAGE_W = 612, PAGE_H = 792, INSET = 36;  // points: US letter, half-inch box
constexpr int MAX_PAGES = 500;  // a story that never finishes placing stops here

}  // namespace

bool mupdf_html_to_pdf_available() { return true; }

std::string mupdf_html_to_pdf(const std::string& html_in, const std::filesystem::path& pdf_path) {
  const std::string html = utf8_replaced(html_in);
  // Both strings are built before fz_try because MuPDF reports errors with longjmp, which runs no
  // destructors. Keep C++ objects that own memory out of the try block.
  const std::string path = pdf_path.string();
  // One context per call: MuPDF contexts are not shared between threads here.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return "MuPDF could not start";
  std::string error;
  fz_buffer* buf = nullptr;
  fz_story* story = nullptr;
  fz_document_writer* writer = nullptr;
  // fz_var keeps these pointers reliable after a longjmp; without it the cleanup could see stale
  // values and leak or drop the wrong thing.
  fz_var(buf);
  fz_var(story);
  fz_var(writer);
  fz_try(ctx) {
    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(html.data()),
                                         html.size());
    story = fz_new_story(ctx, buf, "", 11, nullptr);
    writer = fz_new_pdf_writer(ctx, path.c_str(), "");
    const fz_rect media = {0, 0, PAGE_W, PAGE_H};
    const fz_rect box = {INSET, INSET, PAGE_W - INSET, PAGE_H - INSET};
    int more = 1;
    for (int page = 0; more && page < MAX_PAGES; ++page) {
      fz_rect filled = fz_empty_rect;
      more = fz_place_story(ctx, story, box, &filled);
      fz_device* dev = fz_begin_page(ctx, writer, media);
      fz_draw_story(ctx, story, dev, fz_identity);
      fz_end_page(ctx, writer);
    }
    // Closing finishes the PDF and can itself fail, so it belongs inside the try; the drop below
    // only releases the writer.
    fz_close_document_writer(ctx, writer);
  }
  fz_always(ctx) {
    fz_drop_document_writer(ctx, writer);
    fz_drop_story(ctx, story);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    const char* msg = fz_caught_message(ctx);
    // The message belongs to the context, so it is copied into error before the context is
    // dropped.
    error = msg && *msg ? msg : "MuPDF could not lay out the document";
  }
  fz_drop_context(ctx);
  return error;
}

#endif

}  // namespace vm
