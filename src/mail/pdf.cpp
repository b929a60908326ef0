/*
 * Turns an HTML file into a PDF by running installed browsers one after another, then trying MuPDF
 * when the build carries it. Candidates come from fixed install places and the PATH value, and
 * each gets its own argument list, temporary profile folder and time limit. Success is judged by
 * the file left on disk, so every attempt begins by clearing the target path. The first usable PDF
 * ends the search; otherwise the reason kept from the browsers, or failing that from MuPDF, goes
 * into the result.
 */
#include "mail/pdf.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "core/process.h"
#include "core/text.h"
#include "mail/pdf_mupdf.h"

namespace vm {
namespace fs = std::filesystem;
namespace {

bool is_executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Gives 0 for a missing path, a folder or a failed size query, so callers need only test for more
// than 0 to know that a PDF with content exists.
uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return 0;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// A fresh private folder for one browser run's profile, or "" when none could be made.
fs::path make_profile_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "vellumark-pdf-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
  // string, and tmpl holds the real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

std::string first_chars(std::string_view s, size_t n) { return utf8_prefix(trim(s), n); }

}  // namespace

Json PdfResult::json() const {
  if (!ok) return Json{{"ok", false}, {"error", error}};
  return Json{{"ok", true}, {"path", path.string()}, {"bytes", bytes}, {"method", method}};
}

std::vector<fs::path> pdf_browser_candidates(const std::string& path_env) {
  std::vector<fs::path> found;
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    if (!is_executable(p)) return;
    std::error_code ec;
    // The key is the path with symbolic links resolved, so a chromium-browser that links to
    // chromium is tried once. The list still keeps the path as it was found.
    fs::path real = fs::weakly_canonical(p, ec);
    std::string key = (ec ? p : real).string();
    if (seen.insert(key).second) found.push_back(p);
  };
#ifdef __APPLE__
  add("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
#endif
#ifdef _WIN32
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"})
    if (const char* pf = std::getenv(var))
      add(fs::path(pf) / "Google" / "Chrome" / "Application" / "chrome.exe");
#endif
  // Names are the outer loop, so the order of names outranks the order of folders: google-chrome
  // in the last PATH folder comes before chromium in the first. For each name only the first
  // folder with an executable counts.
  for (const char* name : {"google-chrome", "chromium", "chromium-browser", "chrome"}) {
    for (const std::string& dir : split_on(path_env, ':')) {
      if (dir.empty()) continue;
      fs::path p = fs::path(dir) / name;
      if (is_executable(p)) {
        add(p);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> pdf_browser_argv(const fs::path& browser, const fs::path& pdf_path,
                                          const std::string& file_url, const fs::path& profile_dir,
                                          bool as_root) {
  std::vector<std::string> argv = {browser.string(), "--headless=new", "--disable-gpu",
                                   "--no-pdf-header-footer"};
  // Without a profile folder the flag is left out, and the browser falls back to its own default
  // profile.
  if (!profile_dir.empty()) argv.push_back("--user-data-dir=" + profile_dir.string());
  // Quiet runs: no first-run pages, no network fetches of its own.
  argv.push_back("--no-first-run");
  argv.push_back("--no-default-browser-check");
  argv.push_back("--disable-extensions");
  if (as_root) argv.push_back("--no-sandbox");
  argv.push_back("--print-to-pdf=" + pdf_path.string());
  argv.push_back(file_url);
  return argv;
}

std::string file_url_of(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  std::string s = (ec ? path : abs).generic_string();
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte must be unsigned, or one above 0x7F could give a negative index into hex. A blank
  // (0x20) becomes "%20", and "é" in UTF-8 (C3 A9) becomes "%C3%A9". Slashes stay, so the folder
  // structure survives.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool pdf_fallback_available() { return mupdf_html_to_pdf_available(); }

PdfResult html_file_to_pdf(const fs::path& html_path, const fs::path& pdf_path) {
  PdfResult result;
  try {
    std::error_code ec;
    if (!fs::is_regular_file(html_path, ec)) {
      result.error = "HTML file missing for PDF.";
      return result;
    }
    if (pdf_path.has_parent_path()) fs::create_directories(pdf_path.parent_path(), ec);
    const std::string url = file_url_of(html_path);
    const char* path_env = std::getenv("PATH");
    std::string browser_error;
    for (const fs::path& browser : pdf_browser_candidates(path_env ? path_env : "")) {
      // Clears an older PDF, which the size check below would otherwise take for the output of
      // this run.
      fs::remove(pdf_path, ec);
      fs::path profile = make_profile_dir();
      ProcessOptions opts;
      opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(PDF_BROWSER_TIMEOUT);
      ProcessResult run =
          run_process(pdf_browser_argv(browser, pdf_path, url, profile, ::geteuid() == 0), opts);
      if (!profile.empty()) fs::remove_all(profile, ec);
      // The exit code plays no part here: a non-empty file counts even after a non-zero exit. A
      // file left by a timed-out run is not accepted, since it may be cut short.
      if (uintmax_t n = size_of(pdf_path); n > 0 && !run.timed_out) {
        result.ok = true;
        result.path = pdf_path;
        result.bytes = n;
        result.method = "chrome";
        return result;
      }
      if (run.timed_out) {
        browser_error = "Chrome PDF timed out";
      } else if (!run.started) {
        browser_error = first_chars(run.err.empty() ? "could not start " + browser.string() : run.err, 200);
      } else {
        // Standard error is preferred and standard output stands in when it is blank. Each failing
        // browser overwrites browser_error, so the last one tried supplies the reason.
        std::string text = trim(run.err).empty() ? trim(run.out) : trim(run.err);
        browser_error = text.empty() ? "Chrome exit " + std::to_string(run.exit_code) + ", no PDF"
                                     : first_chars(text, 200);
      }
    }
    std::string fallback_error;
    if (mupdf_html_to_pdf_available()) {
      std::ifstream in(html_path, std::ios::binary);
      std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      fs::remove(pdf_path, ec);
      fallback_error = mupdf_html_to_pdf(html, pdf_path);
      if (uintmax_t n = size_of(pdf_path); fallback_error.empty() && n > 0) {
        result.ok = true;
        result.path = pdf_path;
        result.bytes = n;
        result.method = "mupdf";
        return result;
      }
    }
    if (!browser_error.empty())
      result.error = browser_error;
    else if (!fallback_error.empty())
      result.error = first_chars(fallback_error, 160);
    else
      result.error = "PDF generation failed";
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = first_chars(e.what(), 200);
  }
  return result;
}

}  // namespace vm
