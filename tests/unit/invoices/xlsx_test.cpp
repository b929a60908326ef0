// The workbook writer: the exact parts, cell forms, sheet names and the ZIP package itself
// (read back with libzip).
#include "invoices/xlsx.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace vm::testing {
namespace {

// One archive member as libzip reports it. The method starts at -1, which is neither the stored
// nor the deflated code, so an entry that was never filled in cannot pass for a compressed one.
struct Entry {
  std::string name;
  int method = -1;
  std::string data;
};

// Opens the bytes as an in-memory archive and returns its members in directory order with their
// contents decompressed. The source is created with a free flag of 0, so libzip only borrows the
// buffer and the string must outlive the archive handle. ZIP_CHECKCONS adds stricter consistency
// checks on opening. Bytes that do not open record a failure and give an empty list, so a caller
// must check the size before indexing.
std::vector<Entry> unzip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  zip_error_fini(&err);
  std::vector<Entry> out;
  if (!z) {
    // A failed open leaves the source with the caller, so it is freed here. After a successful
    // open the archive owns it, and zip_discard releases both.
    zip_source_free(src);
    ADD_FAILURE() << "not a zip archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The buffer gets the uncompressed size, because zip_fread delivers the data after inflating
    // it.
    Entry e{st.name, st.comp_method, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Nothing was changed, so the archive is dropped without the write-back that zip_close is meant
  // for.
  zip_discard(z);
  return out;
}

// Column indexes count from 0 and the letters have no zero digit, so the cases sit on each change
// of length: 26 one-letter names cover 0 to 25, the next 676 cover 26 to 701, and 702 is the first
// with three letters.
TEST(Xlsx, ColumnLetters) {
  struct Case {
    size_t index;
    const char* letters;
  } cases[] = {{0, "A"},   {25, "Z"},  {26, "AA"},  {27, "AB"},
               {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& c : cases) EXPECT_EQ(xlsx_column_letters(c.index), c.letters) << c.index;
}

// Names come out unique without regard to case and at most 31 characters long, the limit
// spreadsheets set. The result keeps the order of the sheets, one name for each.
TEST(Xlsx, SheetNames) {
  std::string forty(40, 'x');
  std::vector<XlsxSheet> sheets = {{"Summary"}, {"summary"}, {""},       {"a/b*c?d:e[f]g\\h"},
                                   {forty},     {forty},     {"Summary"}};
  std::vector<std::string> names = xlsx_sheet_names(sheets);
  EXPECT_EQ(names[0], "Summary");
  // The clash is found despite the different case, but the sheet keeps its own spelling before the
  // suffix.
  EXPECT_EQ(names[1], "summary_1");
  EXPECT_EQ(names[2], "Sheet");
  EXPECT_EQ(names[3], "a-b-c-d-e-f-g-h");
  EXPECT_EQ(names[4], std::string(31, 'x'));
  // The suffix counts towards the limit, so the base is cut further: 29 characters and the two of
  // _1 make 31.
  EXPECT_EQ(names[5], std::string(29, 'x') + "_1");
  // Here _1 is already taken by summary_1, again ignoring case, so the count moves on to 2.
  EXPECT_EQ(names[6], "Summary_2");
}

// Pins the exact XML for each kind of cell value. Headers fill row 1, so the first data row is row
// 2.
TEST(Xlsx, CellFormsInTheWorksheet) {
  XlsxSheet s{"Invoices", {"A", "B"}, {}};
  // Nine values stand under two headers: the row is written to its own length, out to I2. The
  // empty value and the empty string both give a cell with a reference and no content, and 12.0 is
  // written without a decimal part.
  s.rows.push_back({12.0, 12.5, true, false, std::string("Tom & <Jerry> \"q\" 'a'"),
                    std::monostate{}, std::string(""), -0.1, 1e-05});
  std::vector<XlsxPart> parts = xlsx_parts({s});
  // Five fixed parts come before the worksheets, so one sheet makes six and its XML is at index 5.
  // The assertion stops the test before that index could run past the end.
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[5].name, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(
      parts[5].xml,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>A</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>B</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>12</v></c><c r=\"B2\"><v>12.5</v></c>"
      "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"b\"><v>0</v></c>"
      "<c r=\"E2\" t=\"inlineStr\"><is><t>Tom &amp; &lt;Jerry&gt; &quot;q&quot; 'a'</t></is></c>"
      "<c r=\"F2\"/><c r=\"G2\"/><c r=\"H2\"><v>-0.1</v></c><c r=\"I2\"><v>1e-05</v></c>"
      "</row></sheetData></worksheet>");
}

// Checks the package parts as a set, since they refer to one another: a relationship id or part
// name changed in one place must change in the others too.
TEST(Xlsx, ThreeSheetPackageParts) {
  std::vector<XlsxSheet> sheets = {
      {"Invoices", {"x"}, {}}, {"Inventory", {"x"}, {}}, {"Summary", {"x"}, {}}};
  std::vector<XlsxPart> parts = xlsx_parts(sheets);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                       "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                       "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}));
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  // Each r:id here has to match a Relationship Id in the workbook's .rels part, which is what ties
  // a sheet name to its worksheet file.
  EXPECT_EQ(parts[2].xml,
            decl +
                "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                "<sheets><sheet name=\"Invoices\" sheetId=\"1\" r:id=\"rId1\"/>"
                "<sheet name=\"Inventory\" sheetId=\"2\" r:id=\"rId2\"/>"
                "<sheet name=\"Summary\" sheetId=\"3\" r:id=\"rId3\"/></sheets></workbook>");
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The sheets take rId1 to rId3 and the styles take the next id, so with three sheets the styles
  // are rId4.
  EXPECT_EQ(
      parts[3].xml,
      decl +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
          rel +
          "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
          "<Relationship Id=\"rId2\" Type=\"" +
          rel +
          "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
          "<Relationship Id=\"rId3\" Type=\"" +
          rel +
          "/worksheet\" Target=\"worksheets/sheet3.xml\"/>"
          "<Relationship Id=\"rId4\" Type=\"" +
          rel + "/styles\" Target=\"styles.xml\"/></Relationships>");
  EXPECT_EQ(
      parts[1].xml,
      decl +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"" +
          rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  EXPECT_EQ(
      parts[4].xml,
      decl +
          "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
          "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
          "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
          "<cellXfs count=\"1\"><xf/></cellXfs></styleSheet>");
  const std::string& types = parts[0].xml;
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(types.rfind(decl, 0), 0u);
  // The content types are checked by fragments, so their order is left open. The entry for sheet3
  // shows that the list reaches the last worksheet.
  for (const char* want :
       {"<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>",
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>",
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>",
        "<Override PartName=\"/xl/worksheets/sheet3.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/"
        ">"})
    EXPECT_NE(types.find(want), std::string::npos) << want;
  // The parts are written without line breaks between elements. No text in these sheets holds one,
  // so a line feed found here could only come from the writer.
  for (const auto& p : parts) EXPECT_EQ(p.xml.find('\n'), std::string::npos) << p.name;
}

TEST(Xlsx, ThePackageHoldsThePartsInOrderDeflated) {
  std::vector<XlsxSheet> sheets = {{"One", {"h"}, {{std::string("v")}}}, {"Two", {"h"}, {}}};
  std::vector<XlsxPart> parts = xlsx_parts(sheets);
  std::vector<Entry> entries = unzip(write_xlsx(sheets));
  // This also guards the indexing below when unzip failed and returned no entries.
  ASSERT_EQ(entries.size(), parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(entries[i].name, parts[i].name);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << parts[i].name;
    // Comparing with xlsx_parts ties the packed bytes to the XML that the other tests pin.
    EXPECT_EQ(entries[i].data, parts[i].xml) << parts[i].name;
  }
}

TEST(Xlsx, CharactersXmlForbidsAreDropped) {
  // NUL, a vertical tab, an escape, U+FFFE and a lone continuation byte go; tab, line feed,
  // accents, the euro sign and an emoji stay.
  std::string dirty = std::string(
                          "a\0b\x0b"
                          "c\x1b"
                          "d\t\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                          19) +
                      "\xEF\xBF\xBE"
                      "\x80"
                      "e";
  // The input is built with an explicit length because it holds a NUL. The count of 19 takes the
  // 18 bytes of the literal and its closing NUL, which is dropped as well. The literals are split
  // so that a letter such as c is not read as part of the hex escape before it.
  EXPECT_EQ(xml_text_clean(dirty),
            "abcd\t\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
            "e");
  // Sheet names pass through the same cleaning as cell texts, and the control character vanishes
  // without a replacement.
  XlsxSheet s{std::string("Bad\x01Name", 8), {"h"}, {{dirty}}};
  std::vector<XlsxPart> parts = xlsx_parts({s});
  EXPECT_NE(parts[2].xml.find("name=\"BadName\""), std::string::npos);
  EXPECT_NE(parts[5].xml.find("<t>abcd\t\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                              "e</t>"),
            std::string::npos);
  // A text of forbidden characters only is an empty cell.
  XlsxSheet only{"S", {"h"}, {{std::string("\x01\x02")}}};
  EXPECT_NE(xlsx_parts({only})[5].xml.find("<c r=\"A2\"/>"), std::string::npos);
}

TEST(Xlsx, NoSheetsIsRefused) {
  try {
    write_xlsx({});
    // FAIL returns from the test instead of throwing, so the handler below sees only what
    // write_xlsx threw.
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "write_xlsx needs at least one sheet");
  }
}

// Null and the empty string both become the empty cell, and an integer is held as a double.
// std::get throws when the variant holds another type, so a wrong mapping fails the test as well
// as a wrong value.
TEST(Xlsx, JsonValuesAsCells) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(xlsx_cell(Json())));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(xlsx_cell(Json(""))));
  EXPECT_EQ(std::get<bool>(xlsx_cell(Json(true))), true);
  EXPECT_EQ(std::get<double>(xlsx_cell(Json(5))), 5.0);
  EXPECT_EQ(std::get<std::string>(xlsx_cell(Json("x"))), "x");
}

}  // namespace
}  // namespace vm::testing
