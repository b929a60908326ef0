/*
 * Builds a spreadsheet workbook in memory as a zip archive of XML parts. write_xlsx takes the part
 * texts from xlsx_parts, packs them with libzip into a buffer and returns its bytes. Each sheet is
 * written from worksheet_xml through row_xml down to cell_xml, and cell texts and sheet names are
 * cleaned and escaped on the way. The sheet's position ties its content type, workbook entry,
 * relationship and part name together, so their numbering must change in step. Failures are thrown
 * as std::runtime_error.
 */
#include "invoices/xlsx.h"

#include <fmt/format.h>
#include <zip.h>

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/text.h"

namespace vm {
namespace {

constexpr const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char* NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* NS_PKG_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* NS_DOC_RELS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* NS_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";

// Excel's limit for the length of a sheet name.
constexpr size_t SHEET_NAME_MAX = 31;

// The next code point of UTF-8 text at `i`, advancing `i`; -1 for a byte that starts no valid
// sequence (overlong forms and surrogates included), which is skipped alone.
long next_code_point(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  long cp = 0;
  // C0 and C1 are left out because they could only start overlong forms; lead bytes above F4 would
  // lie beyond 0x10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return -1;
  }
  // Has to precede the loop, which would otherwise read past the end of a cut-off sequence.
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Two-byte forms need no test here, as their lead byte range already excludes overlong ones.
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(len);
  return cp;
}

// The character range of XML 1.0. Other control characters may not appear even as escaped
// references, so they have to be dropped.
bool xml_allowed(long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string number_cell_text(double v) {
  std::array<char, 64> buf{};
  // Whole numbers take the integer path because the shortest form of a double may use an exponent:
  // 1000000 would come out as "1e+06". The bound lies below 2^53, where the cast is exact.
  if (std::floor(v) == v && std::fabs(v) < 9.0e15) {
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(v));
    return std::string(buf.data(), r.ptr);
  }
  // Gives the shortest text that reads back as the same double, so 0.1 stays "0.1". The caller has
  // already sorted out NaN and infinity.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

std::string cell_xml(const XlsxCell& cell, const std::string& ref) {
  if (const bool* b = std::get_if<bool>(&cell))
    return "<c r=\"" + ref + "\" t=\"b\"><v>" + (*b ? "1" : "0") + "</v></c>";
  if (const double* d = std::get_if<double>(&cell)) {
    // The format has no number text for NaN or infinity, so the cell is left blank but keeps its
    // place.
    if (!std::isfinite(*d)) return "<c r=\"" + ref + "\"/>";
    return "<c r=\"" + ref + "\"><v>" + number_cell_text(*d) + "</v></c>";
  }
  if (const std::string* s = std::get_if<std::string>(&cell)) {
    std::string t = xml_escape(*s);
    // Tested after escaping, since a text made only of forbidden characters is empty by then.
    if (t.empty()) return "<c r=\"" + ref + "\"/>";
    // The text sits in the cell itself, so no shared string table is needed. Being typed as a
    // string, a value that begins with "=" is not taken as a formula.
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  }
  return "<c r=\"" + ref + "\"/>";
}

std::string row_xml(size_t row_number, const XlsxRow& cells) {
  std::string n = std::to_string(row_number);
  std::string out = "<row r=\"" + n + "\">";
  // Column letters plus row number form the reference: the second cell of row 3 is "B3".
  for (size_t k = 0; k < cells.size(); ++k) out += cell_xml(cells[k], xlsx_column_letters(k) + n);
  out += "</row>";
  return out;
}

std::string worksheet_xml(const XlsxSheet& sheet) {
  std::string out = XML_DECL;
  out += std::string("<worksheet xmlns=\"") + NS_MAIN + "\" xmlns:r=\"" + NS_DOC_RELS +
         "\"><sheetData>";
  XlsxRow head;
  head.reserve(sheet.headers.size());
  for (const auto& h : sheet.headers) head.emplace_back(h);
  out += row_xml(1, head);
  // Row numbers start at 1 and the headers take row 1, so rows[0] becomes row 2.
  for (size_t i = 0; i < sheet.rows.size(); ++i) out += row_xml(i + 2, sheet.rows[i]);
  out += "</sheetData></worksheet>";
  return out;
}

// Discards the archive without writing it, for the paths on which zip_close has not succeeded.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
// Gives up one reference; the source itself goes away with the last one.
struct SourceFree {
  void operator()(zip_source_t* s) const {
    if (s) zip_source_free(s);
  }
};

// The text belongs to the error object, so it must be copied out before zip_error_fini.
std::string zip_error_text(zip_error_t* e) {
  const char* t = zip_error_strerror(e);
  return t ? t : "zip error";
}

}  // namespace

XlsxCell xlsx_cell(const Json& value) {
  if (value.is_null()) return std::monostate{};
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.empty()) return std::monostate{};
    return s;
  }
  // Arrays and objects end up here and are written as text.
  return as_text(value);
}

std::string xlsx_column_letters(size_t index) {
  std::string out;
  size_t n = index + 1;
  while (n > 0) {
    // There is no zero digit in column letters, hence n - 1 at each step: index 25 gives "Z",
    // index 26 "AA", and index 27 starts with n = 28, yields "B", then "A", and so "AB".
    size_t rem = (n - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + rem));
    n = (n - 1) / 26;
  }
  return out;
}

std::string xml_text_clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    long cp = next_code_point(s, i);
    if (cp < 0 || !xml_allowed(cp)) continue;
    // The original bytes are copied instead of being encoded again. Bad bytes and forbidden
    // characters leave no placeholder.
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::string xml_escape(std::string_view s) {
  std::string clean = xml_text_clean(s);
  std::string out;
  out.reserve(clean.size() + 16);
  // One pass over the cleaned text, so the "&" of an inserted entity is not escaped again. Quotes
  // are included because sheet names go into an attribute.
  for (char c : clean) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string> xlsx_sheet_names(const std::vector<XlsxSheet>& sheets) {
  std::vector<std::string> used;
  // Compared without regard to case, as Excel treats "Jan" and "jan" as the same sheet name.
  auto taken = [&](const std::string& name) {
    for (const auto& u : used)
      if (iequals(u, name)) return true;
    return false;
  };
  for (const auto& sheet : sheets) {
    std::string name = utf8_prefix(xml_text_clean(sheet.name), SHEET_NAME_MAX);
    for (char& c : name)
      if (c == '\\' || c == '/' || c == '*' || c == '?' || c == ':' || c == '[' || c == ']')
        c = '-';
    if (name.empty()) name = "Sheet";
    if (taken(name)) {
      for (int n = 1;; ++n) {
        std::string suffix = fmt::format("_{}", n);
        // The name is shortened to make room for the suffix: "_1" leaves 29 of the 31, "_10"
        // leaves 28. Each try starts from the same base, so "Jan", "jan", "Jan" become "Jan",
        // "jan_1", "Jan_2".
        std::string candidate = utf8_prefix(name, SHEET_NAME_MAX - suffix.size()) + suffix;
        if (!taken(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    used.push_back(name);
  }
  return used;
}

std::vector<XlsxPart> xlsx_parts(const std::vector<XlsxSheet>& sheets) {
  if (sheets.empty()) throw std::runtime_error("write_xlsx needs at least one sheet");
  const size_t n = sheets.size();
  std::vector<std::string> names = xlsx_sheet_names(sheets);
  std::vector<XlsxPart> parts;

  std::string types = XML_DECL;
  types += std::string("<Types xmlns=\"") + NS_TYPES + "\">";
  types +=
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  // The default for "xml" is only a generic type, so each worksheet part has to be declared by
  // name.
  for (size_t i = 1; i <= n; ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types += "</Types>";
  parts.push_back({"[Content_Types].xml", std::move(types)});

  std::string rels = XML_DECL;
  rels += std::string("<Relationships xmlns=\"") + NS_PKG_RELS +
          "\"><Relationship Id=\"rId1\" Type=\"" + NS_DOC_RELS +
          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  parts.push_back({"_rels/.rels", std::move(rels)});

  std::string wb = XML_DECL;
  wb += std::string("<workbook xmlns=\"") + NS_MAIN + "\" xmlns:r=\"" + NS_DOC_RELS + "\"><sheets>";
  for (size_t i = 1; i <= n; ++i)
    wb += "<sheet name=\"" + xml_escape(names[i - 1]) + "\" sheetId=\"" + std::to_string(i) +
          "\" r:id=\"rId" + std::to_string(i) + "\"/>";
  wb += "</sheets></workbook>";
  parts.push_back({"xl/workbook.xml", std::move(wb)});

  std::string wbrels = XML_DECL;
  wbrels += std::string("<Relationships xmlns=\"") + NS_PKG_RELS + "\">";
  // These ids are the ones the workbook's sheet entries refer to through r:id.
  for (size_t i = 1; i <= n; ++i)
    wbrels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" + NS_DOC_RELS +
              "/worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
  // The styles take the next free id after the sheets: with three sheets, rId4.
  wbrels += "<Relationship Id=\"rId" + std::to_string(n + 1) + "\" Type=\"" + NS_DOC_RELS +
            "/styles\" Target=\"styles.xml\"/></Relationships>";
  parts.push_back({"xl/_rels/workbook.xml.rels", std::move(wbrels)});

  // The cells name no style, so a single default format is enough.
  std::string styles = XML_DECL;
  styles += std::string("<styleSheet xmlns=\"") + NS_MAIN +
            "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
            "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
            "<borders count=\"1\"><border/></borders>"
            "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
            "<cellXfs count=\"1\"><xf/></cellXfs></styleSheet>";
  parts.push_back({"xl/styles.xml", std::move(styles)});

  for (size_t i = 1; i <= n; ++i)
    parts.push_back(
        {"xl/worksheets/sheet" + std::to_string(i) + ".xml", worksheet_xml(sheets[i - 1])});
  return parts;
}

std::string write_xlsx(const std::vector<XlsxSheet>& sheets) {
  // Declared before the archive, so that it is destroyed after it: the archive's sources point
  // into these strings without copying them.
  std::vector<XlsxPart> parts = xlsx_parts(sheets);
  zip_error_t err;
  zip_error_init(&err);
  // The archive is built in a growing memory buffer and read back whole.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    std::string why = zip_error_text(&err);
    zip_error_fini(&err);
    throw std::runtime_error(why);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err));
  if (!archive) {
    std::string why = zip_error_text(&err);
    zip_error_fini(&err);
    throw std::runtime_error(why);
  }
  zip_error_fini(&err);
  // From here there are two references, one that the archive drops on close or discard and one
  // held by `buffer`. Nothing between opening the archive and this call may throw, or the same
  // reference would be dropped twice.
  zip_source_keep(buffer.get());  // the archive's close must leave the buffer to us
  for (const auto& part : parts) {
    zip_source_t* src = zip_source_buffer(archive.get(), part.xml.data(), part.xml.size(), 0);
    if (!src) throw std::runtime_error(zip_strerror(archive.get()));
    zip_int64_t idx = zip_file_add(archive.get(), part.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // Only a successful zip_file_add hands the source to the archive; after a failure it still
      // has to be freed here.
      zip_source_free(src);
      throw std::runtime_error(zip_strerror(archive.get()));
    }
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE,
                                 0) != 0)
      throw std::runtime_error(zip_strerror(archive.get()));
  }
  // zip_close writes the archive into the buffer; the parts' strings live until then.
  if (zip_close(archive.get()) != 0) throw std::runtime_error(zip_strerror(archive.get()));
  // A successful zip_close has already freed the handle, so the deleter must not see it again.
  // After a failed close the handle stays with the deleter.
  archive.release();

  zip_source_t* b = buffer.get();
  if (zip_source_open(b) != 0) throw std::runtime_error("could not read the workbook buffer");
  zip_stat_t st;
  zip_stat_init(&st);
  // The size may be used only when its valid flag is set.
  if (zip_source_stat(b, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    zip_source_close(b);
    throw std::runtime_error("could not size the workbook buffer");
  }
  std::string out(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = out.empty() ? 0 : zip_source_read(b, out.data(), st.size);
  // Closed before the result is judged, so a failed read leaves the source closed as well. A short
  // read counts as a failure.
  zip_source_close(b);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    throw std::runtime_error("could not read the workbook buffer");
  return out;
}

}  // namespace vm
