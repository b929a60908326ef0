/*
 * Turns the bytes of a PDF or PLT pattern into SVG text. Both converters return either the text
 * with an empty message, or no text with a message saying why. With VELLUMARK_HAVE_MUPDF defined,
 * a PDF's first page is rendered into a MuPDF buffer, copied out and searched for vector tags;
 * otherwise a PDF only gets a message. A PLT goes through the HP-GL reader and does not depend on
 * MuPDF.
 */
#include "kits/pattern_convert.h"

#include <cctype>

#include "cutter_core/errors.h"
#include "cutter_core/hpgl_reader.h"

#ifdef VELLUMARK_HAVE_MUPDF
extern "C" {
#include <mupdf/fitz.h>
}
#endif

namespace vm {
namespace {

#ifdef VELLUMARK_HAVE_MUPDF

// A plain text search that ignores case, not a parse: a page drawn only with other elements, such
// as `<rect`, does not count.
bool contains_vector_path(const std::string& svg) {
  // The cast to unsigned char matters for bytes above 127: where char is signed they would be
  // negative, which tolower does not allow.
  std::string lower(svg.size(), '\0');
  for (size_t i = 0; i < svg.size(); ++i)
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(svg[i])));
  for (const char* tag : {"<path", "<polygon", "<polyline"})
    if (lower.find(tag) != std::string::npos) return true;
  return false;
}

// MuPDF prints its errors and warnings to stderr by default; the import reports them in its
// notes instead.
void quiet(void*, const char*) {}

// open_failed covers failures up to the page count, render_failed those after it.
enum class PdfStep { rendered, open_failed, no_pages, render_failed };

// Renders page 1 into `svg`. Plain C inside: fz_try unwinds with longjmp, so nothing with a
// destructor lives between the try and the catch. `error` receives MuPDF's message (at most
// `error_size` bytes, NUL-terminated).
PdfStep render_first_page(fz_context* ctx, const unsigned char* data, size_t size,
                          fz_buffer** svg, char* error, size_t error_size) {
  fz_buffer* input = nullptr;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_output* out = nullptr;
  fz_device* dev = nullptr;
  // Holds the outcome an error would mean at the current point, so it is moved on before the risky
  // calls: if fz_load_page throws, render_failed is already set.
  PdfStep step = PdfStep::open_failed;
  // Read only after the longjmp: kept in memory so the jump cannot leave a stale register.
  char* volatile error_out = error;
  volatile size_t error_cap = error_size;
  // Without fz_var the values assigned inside the try could be lost in the jump, and the cleanup
  // would then drop old pointers.
  fz_var(input);
  fz_var(stream);
  fz_var(doc);
  fz_var(page);
  fz_var(out);
  fz_var(dev);
  fz_var(step);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    input = fz_new_buffer_from_copied_data(ctx, data, size);
    stream = fz_open_buffer(ctx, input);
    doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
    if (fz_count_pages(ctx, doc) <= 0) {
      step = PdfStep::no_pages;
    } else {
      step = PdfStep::render_failed;
      page = fz_load_page(ctx, doc, 0);
      const fz_rect box = fz_bound_page(ctx, page);
      *svg = fz_new_buffer(ctx, 4096);
      out = fz_new_output_with_buffer(ctx, *svg);
      dev = fz_new_svg_device(ctx, out, box.x1 - box.x0, box.y1 - box.y0, FZ_SVG_TEXT_AS_PATH, 0);
      fz_run_page(ctx, page, dev, fz_identity, nullptr);
      // Closing writes what is still pending, the device before the output it writes to. Only then
      // is the SVG complete and the step `rendered`.
      fz_close_device(ctx, dev);
      fz_close_output(ctx, out);
      step = PdfStep::rendered;
    }
  }
  fz_always(ctx) {
    // Runs after success and failure alike. Objects not yet created are still null, which MuPDF's
    // drop functions accept. `*svg` is not dropped here because the caller reads and drops it.
    fz_drop_device(ctx, dev);
    fz_drop_output(ctx, out);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
    fz_drop_buffer(ctx, input);
  }
  fz_catch(ctx) {
    const char* message = fz_caught_message(ctx);
    size_t n = 0;
    // `n + 1` keeps a byte for the terminator: a 512-byte buffer takes at most 511 characters. A
    // null message gives an empty string.
    for (; message && message[n] && n + 1 < error_cap; ++n) error_out[n] = message[n];
    error_out[n] = '\0';
  }
  return step;
}

#endif

}  // namespace

bool pdf_converter_available() {
#ifdef VELLUMARK_HAVE_MUPDF
  return true;
#else
  return false;
#endif
}

ConvertedPattern pdf_to_svg_text(std::string_view data) {
  const std::string no_paths =
      "No vector paths in this PDF. Export SVG from the cutter software if you can.";
#ifdef VELLUMARK_HAVE_MUPDF
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return {std::nullopt, "Could not open PDF (out of memory). SVG is more reliable for cutting."};
  fz_set_error_callback(ctx, quiet, nullptr);
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_buffer* svg = nullptr;
  char error[512] = {0};
  const PdfStep step =
      render_first_page(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        &svg, error, sizeof error);
  std::string text;
  if (step == PdfStep::rendered && svg) {
    unsigned char* bytes = nullptr;
    const size_t n = fz_buffer_storage(ctx, svg, &bytes);
    text.assign(reinterpret_cast<const char*>(bytes), n);
  }
  // The text has been copied out of the buffer by now. The context goes last, since dropping the
  // buffer needs it.
  fz_drop_buffer(ctx, svg);
  fz_drop_context(ctx);
  switch (step) {
    case PdfStep::open_failed:
      return {std::nullopt,
              std::string("Could not open PDF (") + error + "). SVG is more reliable for cutting."};
    case PdfStep::no_pages:
      return {std::nullopt, "PDF has no pages. SVG is more reliable for cutting."};
    // A failed render leaves `text` empty, so it ends in the same message below as a page without
    // vector paths.
    case PdfStep::render_failed:
    case PdfStep::rendered:
      break;
  }
  if (text.empty() || !contains_vector_path(text)) return {std::nullopt, no_paths};
  return {std::move(text), ""};
#else
  (void)data;
  (void)no_paths;
  return {std::nullopt,
          "PDF converter not installed: the PDF was stored but not converted. SVG is more "
          "reliable for cutting."};
#endif
}

ConvertedPattern plt_to_svg_text(std::string_view data) {
  cutter::Polylines lines;
  try {
    lines = cutter::read_hpgl(data);
  } catch (const cutter::CutterError& e) {
    return {std::nullopt, e.what()};
  }
  // Input that reads without an error but draws nothing gets its own message instead of an empty
  // SVG.
  if (lines.empty()) return {std::nullopt, "No HP-GL pen paths in this PLT."};
  return {cutter::polylines_svg_text(lines), ""};
}

}  // namespace vm
