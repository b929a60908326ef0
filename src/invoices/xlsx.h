// A small writer of spreadsheet workbooks (.xlsx, Office Open XML SpreadsheetML): the minimum
// package that spreadsheet programs open without repair. Inline strings, no shared-string
// table, one default style; every part is one line of XML; the ZIP entries are deflated.
// Pure: no state, no lock; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vm {

// One cell: empty, a boolean, a number or text.
using XlsxCell = std::variant<std::monostate, bool, double, std::string>;
using XlsxRow = std::vector<XlsxCell>;

struct XlsxSheet {
  std::string name;
  std::vector<std::string> headers;  // row 1
  std::vector<XlsxRow> rows;         // rows 2 ...
};

// A JSON value as a cell: null and "" empty, booleans, numbers, anything else as its text.
XlsxCell xlsx_cell(const Json& value);

// The package's bytes. Fails with "write_xlsx needs at least one sheet" for an empty list.
std::string write_xlsx(const std::vector<XlsxSheet>& sheets);

// The parts of the package in their order, name and content (write_xlsx zips exactly these).
struct XlsxPart {
  std::string name;
  std::string xml;
};
std::vector<XlsxPart> xlsx_parts(const std::vector<XlsxSheet>& sheets);

// Column letters of a 0-based index: 0 -> A, 25 -> Z, 26 -> AA, 701 -> ZZ, 702 -> AAA.
std::string xlsx_column_letters(size_t index);

// Text made fit for XML 1.0: characters XML forbids (most C0 controls, U+FFFE, U+FFFF, lone
// surrogates) and bytes that are not UTF-8 are dropped; tab, line feed and carriage return stay.
std::string xml_text_clean(std::string_view s);
// Clean text with &, <, > and " as entities (the apostrophe stays as it is).
std::string xml_escape(std::string_view s);

// The sheet names as the workbook writes them: cut to 31 characters, \ / * ? : [ ] as "-",
// "Sheet" for an empty name, repeats (any letter case) suffixed "_1", "_2", ...
std::vector<std::string> xlsx_sheet_names(const std::vector<XlsxSheet>& sheets);

}  // namespace vm
