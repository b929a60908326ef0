/*
 * Exercises the import of uploaded SVG, PLT and PDF files into a shop kit, and the deletion of
 * kits. An import takes a JSON request, works in a staging folder under .kit-imports, puts the
 * files into the kit's folder under kits and records the kit in the catalog. Problems with single
 * files come back as notes, while a request that yields no piece throws and changes nothing. The
 * tests therefore compare three things: the returned kit and notes, the files on disk, and the
 * catalog in the state.
 */
#include "kits/kit_import.h"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "cutter_core/hpgl.h"
#include "cutter_core/svg_reader.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/job_state.h"
#include "kits/pattern_convert.h"
#include "kits_fixture.h"
#include "svg_fixtures.h"

namespace vm::testing {
namespace {

// Reads in binary mode so that PDF bytes arrive unchanged. A missing file gives an empty string
// and no failure here, so a wrong path shows up later as an empty upload.
std::string fixture(const std::string& rel) {
  std::ifstream in(fs::path(VM_TEST_DATA) / rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one upload as a data URL. The media type inside the URL is always the generic one, so a
// test that wants a type to count passes it separately, and without one the key is left out.
Json upload(const std::string& name, const std::string& bytes, const std::string& type = "") {
  Json item{{"name", name}, {"data", "data:application/octet-stream;base64," + base64_encode(bytes)}};
  if (!type.empty()) item["type"] = type;
  return item;
}

// Without an id the key is absent and the import derives one from the vehicle, so these requests
// land in ford-f-150-2021. A given id selects the kit directly.
Json request(Json files, const std::string& id = "") {
  Json r{{"year", "2021"}, {"make", "Ford"}, {"model", "F-150"}, {"files", std::move(files)}};
  if (!id.empty()) r["id"] = id;
  return r;
}

std::vector<std::string> piece_names(const Json& kit) {
  std::vector<std::string> out;
  for (const auto& p : kit["pieces"]) out.push_back(p["name"]);
  return out;
}

// Every regular file and link under `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty set instead of an exception,
  // so tests can ask about folders that were never made. Links to folders are not followed.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       ++it) {
    // A link to a folder also counts as a folder here, so it is tested for separately; otherwise
    // it would be missing from the set.
    if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

class KitImportTest : public KitsFixture {};

// The id is lower case with the year moved to the end, and runs of other characters become one
// dash. If nothing usable is left, the id is kit- and six random hex digits, ten characters in
// all.
TEST_F(KitImportTest, KitIdsAndStems) {
  EXPECT_EQ(make_kit_id("2021", "Ford", "F-150"), "ford-f-150-2021");
  EXPECT_EQ(make_kit_id(" 2019", "Land Rover", "Range Rover (L405)"),
            "land-rover-range-rover-l405-2019");
  const std::string random = make_kit_id("#", "!!", "?");
  ASSERT_EQ(random.size(), 10u);
  EXPECT_EQ(random.substr(0, 4), "kit-");
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_LE(make_kit_id("2020", std::string(100, 'a'), "b").size(), 80u);

  // Only the last extension is removed, so .rollup stays in the stem. Control characters count as
  // spaces, runs of spaces shrink to one, leading dots go, and a name with nothing left becomes
  // piece.
  struct Case { std::string name, stem; } cases[] = {
      {"DOOR.svg", "DOOR"},
      {"Left  Front.rollup.svg", "Left Front.rollup"},
      {".hidden.svg", "hidden"},
      {"..svg", "svg"},
      {"...", "piece"},
      {"", "piece"},
      {std::string("a\0b.svg", 7), "a b"},
      {"tab\there\n.svg", "tab here"},
      {"C: drive*?.svg", "C drive"},
      {"trailing. .svg", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(piece_stem(c.name), c.stem) << c.name;
  const std::string long_stem = piece_stem(std::string(300, 'x') + ".svg");
  // The stem has to leave room below the limit for the extension that turns it into a file name,
  // such as the four bytes of .svg.
  EXPECT_LE(long_stem.size() + 5, MAX_BARE_NAME_BYTES);
  EXPECT_TRUE(is_bare_name(long_stem));
  // A cut never splits a character.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xc3\xa9";
  // Every character in this name takes two bytes, so an odd size would mean that one was cut in
  // half.
  EXPECT_EQ(piece_stem(wide).size() % 2, 0u);

  // These must be refused as they stand, since is_bare_name only judges a name and does not repair
  // it. The last one is refused for its length of 121 bytes.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".x", "a/b", "a\\b", "c:x",
                                                         std::string("a\0b", 3), std::string(121, 'k')})
    EXPECT_FALSE(is_bare_name(bad)) << bad;
  EXPECT_TRUE(is_bare_name("ford-f-150-2021"));
}

TEST_F(KitImportTest, ImportsSvgPltAndPdfAsAShopKit) {
  const cutter::Polylines outline{{{0.5, 0.25}, {12.0, 0.25}, {12.25, 6.5}, {0.5, 0.25}}};
  // The folder part of a Windows path is dropped from the name. The .txt file is imported because
  // its declared type says SVG, and the entry that is not an object is passed over without a note.
  Json files = Json::array({upload("C:\\Patterns\\Left Front.svg", sized_rect_svg(20, 10, "in")),
                            upload("back.plt", cutter::hpgl_from_segments(outline)),
                            upload("hood.pdf", fixture("kits/door.pdf")),
                            upload("notes.txt", sized_rect_svg(3, 2, "in"), "image/svg+xml"),
                            Json("not an object")});
  KitImportResult r = import_kit(lock_, request(files));
  EXPECT_FALSE(r.replaced);
  const Json& kit = r.kit;
  EXPECT_EQ(kit["id"], "ford-f-150-2021");
  EXPECT_EQ(kit["label"], "2021 Ford F-150");
  EXPECT_EQ(kit["shop_local"], true);
  const bool pdf = pdf_converter_available();
  // Sorted by stem, byte by byte, as uploaded names compare.
  std::vector<std::string> want{"Left Front", "back", "notes"};
  // Capitals sort before small letters in byte order, so Left Front comes first and hood belongs
  // between back and notes, at index 2.
  if (pdf) want.insert(want.begin() + 2, "hood");
  EXPECT_EQ(piece_names(kit), want);
  EXPECT_EQ(kit["pieces"][1],
            (Json{{"name", "back"}, {"svg", "kits/ford-f-150-2021/back.svg"}, {"shop_local", true}}));

  const fs::path dir = data_ / "kits" / "ford-f-150-2021";
  // The uploaded PLT and PDF are kept beside the SVG made from them. Without a converter the PDF
  // stays, but there is no hood.svg and no piece.
  std::set<std::string> files_want{"back.svg", "back.plt", "Left Front.svg", "notes.svg", "hood.pdf"};
  if (pdf) files_want.insert("hood.svg");
  EXPECT_EQ(tree(dir), files_want);
  EXPECT_EQ(tree(data_ / "kits"), [&] {
    std::set<std::string> all;
    for (const auto& f : files_want) all.insert("ford-f-150-2021/" + f);
    return all;
  }());
  EXPECT_TRUE(tree(data_ / ".kit-imports").empty()) << "no staging folder is left";

  // The PLT piece is the encoder's outline again, within one plotter unit, in inches.
  const cutter::SvgPattern back = cutter::parse_svg(dir / "back.svg");
  ASSERT_EQ(back.segments.size(), 1u);
  ASSERT_EQ(back.segments[0].size(), outline[0].size());
  for (size_t i = 0; i < outline[0].size(); ++i) {
    // The parsed pattern starts at the origin, so the outline's smallest x and y are taken off
    // first: the corner at 12.25, 6.5 is expected at 11.75, 6.25. One inch is 1016 plotter units,
    // which sets the tolerance.
    EXPECT_NEAR(back.segments[0][i].x, outline[0][i].x - 0.5, 1.0 / 1016);
    EXPECT_NEAR(back.segments[0][i].y, outline[0][i].y - 0.25, 1.0 / 1016);
  }
  if (pdf) {
    const cutter::SvgPattern hood = cutter::parse_svg(dir / "hood.svg");
    EXPECT_NEAR(hood.sizing.width_in.value_or(0), 2.0, 1e-9);  // a 144 x 72 pt page
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
  } else {
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "hood: PDF converter not installed: the PDF was stored but not "
                           "converted. SVG is more reliable for cutting.",
                           "hood.pdf: The file is kept in the kit's folder."}));
  }

  // The catalog is saved in the data folder and read back from there.
  load_catalog_file(lock_);
  ASSERT_NE(find_kit(lock_, "ford-f-150-2021"), nullptr);
  EXPECT_EQ((*find_kit(lock_, "ford-f-150-2021"))["shop_local"], true);
}

// Three files share one stem and the SVG wins although it was uploaded last, so the extension
// decides and not the order of upload. The width of 4 inches shows that the piece was read from
// the SVG.
TEST_F(KitImportTest, OnePiecePerStemByExtensionRank) {
  Json files = Json::array({upload("DOOR.pdf", fixture("kits/door.pdf")),
                            upload("DOOR.plt", "IN;PU0,0;PD1016,0;"),
                            upload("DOOR.svg", sized_rect_svg(4, 2, "in"))});
  KitImportResult r = import_kit(lock_, request(files));
  EXPECT_EQ(piece_names(r.kit), std::vector<std::string>{"DOOR"});
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "DOOR.pdf: skipped (already have piece for this name).",
                         "DOOR.plt: skipped (already have piece for this name)."}));
  EXPECT_EQ(cutter::parse_svg(data_ / "kits/ford-f-150-2021/DOOR.svg").sizing.width_in, 4.0);
}

TEST_F(KitImportTest, PerFileProblemsAreNotesAndTheRestImports) {
  // Each file fails in its own way: no bytes, base64 that cannot be decoded, broken XML, a plot
  // that never puts the pen down, and an unsupported type. The second one also uses the other
  // field name for the data.
  Json files = Json::array({upload("ok.svg", sized_rect_svg(1, 1, "in")),
                            Json{{"name", "empty.svg"}, {"data", "data:image/svg+xml;base64,"}},
                            Json{{"name", "bad64.svg"}, {"data_base64", "A"}},
                            upload("broken.svg", "<svg><path"),
                            upload("nopen.plt", "IN;PU100,100;SP0;"),
                            upload("readme.txt", "hello")});
  KitImportResult r = import_kit(lock_, request(files));
  EXPECT_EQ(piece_names(r.kit), std::vector<std::string>{"ok"});
  // Five files fail but there are six notes, because the PLT gets a second one saying that it was
  // kept. The notes follow the sorted names, not the order of upload, and the note about the kept
  // file comes last.
  ASSERT_EQ(r.notes.size(), 6u);
  EXPECT_EQ(r.notes[0], "bad64.svg: could not decode upload.");
  EXPECT_EQ(r.notes[1].rfind("broken: SVG did not parse (", 0), 0u) << r.notes[1];
  EXPECT_EQ(r.notes[2], "empty.svg: empty file skipped.");
  EXPECT_EQ(r.notes[3], "nopen: No HP-GL pen paths in this PLT.");
  EXPECT_EQ(r.notes[4], "readme: skipped (use SVG, PDF, or PLT).");
  EXPECT_EQ(r.notes[5], "nopen.plt: The file is kept in the kit's folder.");
  // A file that did not parse is never kept where a piece would read it.
  EXPECT_EQ(tree(data_ / "kits/ford-f-150-2021"),
            (std::set<std::string>{"ok.svg", "nopen.plt"}));
}

TEST_F(KitImportTest, UploadsOver32MiBAreSkipped) {
  // Four base64 characters carry three bytes, so 33 MiB divided by 3 and multiplied by 4 is the
  // text length that decodes to exactly 33 MiB, just over the limit.
  Json files = Json::array({upload("ok.svg", sized_rect_svg(1, 1, "in")),
                            Json{{"name", "huge.svg"}, {"data", std::string((33u << 20) / 3 * 4, 'A')}}});
  KitImportResult r = import_kit(lock_, request(files));
  EXPECT_EQ(piece_names(r.kit), std::vector<std::string>{"ok"});
  EXPECT_EQ(r.notes, std::vector<std::string>{"huge.svg: larger than 32 MiB, skipped."});
}

TEST_F(KitImportTest, LeftoverStagingFoldersAreCleared) {
  const fs::path old = data_ / ".kit-imports/0123456789ab";
  write_file(old / "A.svg", "x");
  // The time is set after the file is written, because adding a file renews the folder's own time.
  // Neither folder has a lock file, so age alone separates them: two hours is old enough to be
  // cleared, and the new folder stays.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path fresh = data_ / ".kit-imports/ba9876543210";
  write_file(fresh / "B.svg", "x");
  import_kit(lock_, request(Json::array({upload("ok.svg", sized_rect_svg(1, 1, "in"))})));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh / "B.svg")) << "a folder another import may still be filling";
}

// A killed import leaves its folder with a lock nobody holds: removed at once, at the next
// start, while a live import's locked folder stays.
TEST_F(KitImportTest, AKilledImportsStagingFolderGoesAtTheNextStart) {
  const fs::path killed = data_ / ".kit-imports/0123456789ab";
  write_file(killed / "A.svg", "x");
  write_file(killed / ".lock", "");
  {
    // The staged import holds its lock for as long as the object lives, so the scope of this block
    // decides when the folder may go.
    StagedKitImport live = stage_kit_import(request(Json::array({upload("ok.svg", sized_rect_svg(1, 1, "in"))})));
    ASSERT_TRUE(fs::exists(live.staging / ".lock"));
    EXPECT_FALSE(fs::exists(killed)) << "staging a new import sweeps the abandoned folder";
    // Staging has just removed the abandoned folder, so it is made again to test the start-up
    // sweep by itself.
    write_file(killed / ".lock", "");
    remove_unfinished_kit_imports();
    EXPECT_FALSE(fs::exists(killed)) << "the start-up sweep";
    EXPECT_TRUE(fs::exists(live.staging / "ok.svg")) << "an import still running keeps its folder";
    // The object moved from must neither release the lock nor remove the folder, or the next sweep
    // would take the files of an import that is still running.
    StagedKitImport moved = std::move(live);
    remove_unfinished_kit_imports();
    EXPECT_TRUE(fs::exists(moved.staging / "ok.svg")) << "the lock moves with the staged import";
  }
  // The staged import was never finished, so its folder went when the object was destroyed.
  // is_empty also sees empty folders, which tree would not report.
  EXPECT_TRUE(fs::is_empty(data_ / ".kit-imports"));
}

TEST_F(KitImportTest, RequestFailuresChangeNothing) {
  // In order: a blank field counts as missing, an empty file list, a single file that does not
  // parse, and an entry that is not an object. The last one leaves no note to quote, so the
  // message ends with general advice.
  struct Case { Json payload; std::string message; } cases[] = {
      {Json{{"year", "2021"}, {"make", "Ford"}, {"model", " "}}, "Year, make, and model are required."},
      {request(Json::array()), "Upload at least one SVG (preferred), PDF, or PLT."},
      {request(Json::array({upload("x.svg", "<svg")}), "k"),
       "No nestable pieces imported. x: SVG did not parse ("},
      {request(Json::array({Json(1)}), "k"), "No nestable pieces imported. SVG is preferred."},
  };
  for (const auto& c : cases) {
    try {
      import_kit(lock_, c.payload);
      ADD_FAILURE() << "no failure for " << c.payload.dump();
    } catch (const UserError& e) {
      // Only the start is compared, because the parser's own wording follows the opening bracket
      // in the third case.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
  EXPECT_TRUE(tree(data_ / "kits").empty());
  EXPECT_TRUE(tree(data_ / ".kit-imports").empty());
  EXPECT_EQ(kit_catalog(lock_).kits, Json::array());
  EXPECT_FALSE(fs::exists(data_ / "catalog.json"));
}

TEST_F(KitImportTest, HostileNamesStayInsideTheKitFolder) {
  const std::string svg = sized_rect_svg(1, 1, "in");
  Json files = Json::array({upload("../x.svg", svg), upload("/etc/passwd", svg, "image/svg+xml"),
                            upload("a/b.svg", svg), upload(".hidden.svg", svg),
                            upload(std::string(300, 'n') + ".svg", svg),
                            upload(std::string("nul\0../../evil.svg", 18), svg),
                            upload("..\\..\\win.svg", svg)});
  // The whole temporary folder is listed before and after, so a file written outside the kit's
  // folder but still under it would show up as new.
  const std::set<std::string> before = tree(tmp_);
  KitImportResult r = import_kit(lock_, request(files));
  // None of the seven names is refused: each is reduced to a plain stem, and as the stems all
  // differ, no file is skipped as a duplicate.
  EXPECT_EQ(r.kit["pieces"].size(), 7u);
  for (const std::string& f : tree(tmp_)) {
    if (before.count(f) || f == "data/catalog.json") continue;
    EXPECT_EQ(f.rfind("data/kits/ford-f-150-2021/", 0), 0u) << f;
    EXPECT_EQ(f.find(".."), std::string::npos) << f;
  }
  for (const auto& p : r.kit["pieces"]) EXPECT_TRUE(is_bare_name(p["name"])) << p["name"];

  // A kit id from the request is treated more strictly than a file name: it is refused instead of
  // cleaned, since a changed id could point at a different kit.
  for (const char* id : {"../escape", "a/b", "a\\b", "..", ".hidden", "c:evil"}) {
    EXPECT_THROW(import_kit(lock_, request(Json::array({upload("x.svg", svg)}), id)), UserError)
        << id;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "escape"));
  EXPECT_FALSE(fs::exists(data_ / "escape"));
}

// A second import with the same id keeps the pieces it does not mention, replaces those of the
// same name and adds the new ones. The catalog still holds one entry, and a label in the request
// takes the place of the old one.
TEST_F(KitImportTest, ImportingIntoAKitMergesPiecesByName) {
  import_kit(lock_, request(Json::array({upload("A.svg", sized_rect_svg(1, 1, "in")),
                                         upload("B.svg", sized_rect_svg(2, 2, "in"))}),
                            "mine"));
  Json again = request(Json::array({upload("B.svg", sized_rect_svg(5, 5, "in")),
                                    upload("C.svg", sized_rect_svg(3, 3, "in"))}),
                       "mine");
  again["label"] = "Shop truck";
  KitImportResult r = import_kit(lock_, again);
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(piece_names(r.kit), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(r.kit["label"], "Shop truck");
  EXPECT_EQ(kit_catalog(lock_).kits.size(), 1u);
  // B was first 2 inches wide, so a width of 5 shows that the file was replaced along with the
  // catalog entry.
  EXPECT_EQ(cutter::parse_svg(data_ / "kits/mine/B.svg").sizing.width_in, 5.0);
  // A broken file of an existing piece's name leaves that piece's file alone.
  KitImportResult third = import_kit(
      lock_, request(Json::array({upload("A.svg", "<svg"), upload("D.svg", sized_rect_svg(1, 1, "in"))}), "mine"));
  EXPECT_EQ(piece_names(third.kit), (std::vector<std::string>{"A", "B", "C", "D"}));
  // The broken upload is turned away before it reaches the kit's folder, so the older A.svg still
  // parses while D is added.
  EXPECT_NO_THROW(cutter::parse_svg(data_ / "kits/mine/A.svg"));
}

TEST_F(KitImportTest, DeleteRemovesOnlyTheKitsOwnFolder) {
  import_kit(lock_, request(Json::array({upload("LEFT FRONT ROLLUP.svg", sized_rect_svg(1, 1, "in"))}), "mine"));
  const fs::path outside = tmp_ / "outside";
  write_file(outside / "keep.svg", "x");
  // The link sits inside the folder to be deleted. Removing the kit must take away the link itself
  // and not the files it points to.
  fs::create_directory_symlink(outside, data_ / "kits/mine/link");
  // Another kit whose folder is a link to a folder outside kits/.
  import_kit(lock_, request(Json::array({upload("P.svg", sized_rect_svg(1, 1, "in"))}), "linked"));
  fs::remove_all(data_ / "kits/linked");
  fs::create_directory_symlink(outside, data_ / "kits/linked");

  // The kit is made the current job first, so that deleting it also has to empty the job;
  // otherwise the job would keep pieces of a kit that is gone.
  load_kit(lock_, Json("mine"), Json());
  ASSERT_EQ(current_job(lock_).kit_id, "mine");
  ASSERT_EQ(current_job(lock_).pieces.size(), 1u);
  // Spaces around the id are ignored, and the reply lists the kits that remain.
  Json kits = delete_kit(lock_, " mine ");
  EXPECT_EQ(kits.size(), 1u);
  EXPECT_EQ(kits[0]["id"], "linked");
  EXPECT_FALSE(fs::exists(data_ / "kits/mine"));
  EXPECT_EQ(current_job(lock_).kit_id, "");
  EXPECT_TRUE(current_job(lock_).placed.empty());

  delete_kit(lock_, "linked");
  EXPECT_TRUE(fs::exists(outside / "keep.svg"));
  // When the kit's folder is itself a link, both the link and its target are left alone, and only
  // the catalog entry goes.
  EXPECT_TRUE(fs::is_symlink(data_ / "kits/linked"));
  EXPECT_EQ(kit_summaries(lock_), Json::array());

  EXPECT_THROW(delete_kit(lock_, " "), UserError);
  EXPECT_THROW(delete_kit(lock_, "nobody"), UserError);
}

// Without a true shop_local flag only the catalog entry is removed, so files in the data folder
// that did not come from a shop import survive the deletion.
TEST_F(KitImportTest, DeletingAFeedKitLeavesItsFiles) {
  write_file(data_ / "kits/feed/A.svg", sized_rect_svg(1, 1, "in"));
  kit_catalog(lock_).kits = Json::array(
      {Json{{"id", "feed"}, {"label", "Feed"}, {"pieces", Json::array()}, {"shop_local", false}}});
  delete_kit(lock_, "feed");
  EXPECT_EQ(kit_catalog(lock_).kits, Json::array());
  EXPECT_TRUE(fs::exists(data_ / "kits/feed/A.svg"));
}

}  // namespace
}  // namespace vm::testing
