// The PDF of a customer document: a Chromium-family browser printing the HTML file headless,
// else MuPDF's HTML layout when the build has it.
//
// Thread rule: runs a browser for up to 60 seconds per candidate; never call while holding the
// state lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace vm {

inline constexpr std::chrono::seconds PDF_BROWSER_TIMEOUT{60};

struct PdfResult {
  bool ok = false;
  std::filesystem::path path;
  uintmax_t bytes = 0;
  std::string method;  // "chrome" or "mupdf"
  std::string error;
  Json json() const;   // {"ok", "path", "bytes", "method"} or {"ok": false, "error"}
};

// The browsers to try, in order, each only when present, duplicates dropped: Google Chrome in
// its usual places on macOS and Windows, then "google-chrome", "chromium", "chromium-browser"
// and "chrome" on the executable search path (`path_env`, the PATH value).
std::vector<std::filesystem::path> pdf_browser_candidates(const std::string& path_env);

// The browser's arguments for one print. The profile folder is a fresh temporary one, so a
// running browser of the shop's never takes the job over. `as_root` adds "--no-sandbox",
// without which Chromium refuses to start as root (as in CI containers).
std::vector<std::string> pdf_browser_argv(const std::filesystem::path& browser,
                                          const std::filesystem::path& pdf_path,
                                          const std::string& file_url,
                                          const std::filesystem::path& profile_dir, bool as_root);

// "file:///abs/path%20with%20blanks.html": the absolute path percent-encoded.
std::string file_url_of(const std::filesystem::path& path);

// Whether the build carries the MuPDF fallback.
bool pdf_fallback_available();

// Writes `pdf_path` from `html_path` (the PDF's folder is made when missing). Never throws.
PdfResult html_file_to_pdf(const std::filesystem::path& html_path,
                           const std::filesystem::path& pdf_path);

}  // namespace vm
