// libFuzzer target: the spreadsheet writer over arbitrary cell texts (split at NUL bytes, rows
// at "\x01"). Every part it writes must be well-formed XML, whatever bytes the texts hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pugixml.hpp>

#include "invoices/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vm::XlsxSheet sheet;
  sheet.name = "Sheet";
  vm::XlsxRow row;
  std::string cell;
  auto end_cell = [&] {
    if (sheet.headers.size() < 3)
      sheet.headers.push_back(cell);
    else
      row.emplace_back(cell);
    cell.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0') {
      end_cell();
    } else if (c == '\x01') {
      end_cell();
      sheet.rows.push_back(std::move(row));
      row.clear();
    } else {
      cell.push_back(c);
    }
  }
  end_cell();
  sheet.rows.push_back(std::move(row));
  if (!sheet.headers.empty()) sheet.name = sheet.headers[0];
  for (const vm::XlsxPart& part : vm::xlsx_parts({sheet})) {
    pugi::xml_document doc;
    if (!doc.load_buffer(part.xml.data(), part.xml.size(), pugi::parse_default, pugi::encoding_utf8))
      std::abort();
  }
  const std::string bytes = vm::write_xlsx({sheet});
  if (bytes.size() < 4 || bytes.compare(0, 2, "PK") != 0) std::abort();
  return 0;
}
