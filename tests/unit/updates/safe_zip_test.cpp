// Feed zips: what may be unpacked, what refuses the zip whole, and the caps. The archives are made
// here with libzip, links and odd names included.
#include "updates/safe_zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vm {
namespace {

namespace fs = std::filesystem;

// One entry to be stored. A name ending in a slash becomes a folder entry, and its data is then
// ignored.
struct Entry {
  std::string name;
  std::string data;
  bool link = false;  // stored with the mode of a symbolic link, `data` its target
};

// A zip of `entries` in memory.
std::string make_zip(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  // An empty buffer source that libzip writes the archive into, so no file on disk is needed.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // Closing the archive gives up its hold on the source. This extra reference keeps the finished
  // bytes readable afterwards, and the zip_source_free near the end releases it.
  zip_source_keep(src);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(z, e.name.c_str(), 0);
    } else {
      // The bytes are not copied: libzip reads them when the archive is closed, so `entries` has
      // to stay alive and unchanged until then.
      zip_source_t* data = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), data, ZIP_FL_OVERWRITE);
      // Once added, the data source belongs to the archive. It is freed here only when adding
      // failed, as freeing it after success would release it twice.
      if (i < 0) zip_source_free(data);
    }
    EXPECT_GE(i, 0) << e.name << ": " << zip_strerror(z);
    // Unix keeps the file mode in the upper 16 bits of the external attributes, hence the shift.
    // The link type in that mode is what marks the entry as a symbolic link.
    if (e.link)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  // The archive is written only at this point, so its size can be asked for after this and not
  // before.
  EXPECT_EQ(zip_close(z), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// Gives each test its own temporary folder with the unpack target `stage` one level below. An
// entry that climbs one step out of the target lands in tmp_, where a test can see it and TearDown
// removes it.
class SafeZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vellumark-zip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    dest_ = tmp_ / "stage";
    fs::create_directories(dest_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Every file below `dir`, relative, with its bytes.
  static std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      // Only regular files are listed, so an empty tree means that no file was written, though
      // folders may exist.
      if (!e.is_regular_file()) continue;
      // Binary mode, so the bytes are compared exactly as they were written.
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[fs::relative(e.path(), dir).string()] = ss.str();
    }
    return out;
  }

  fs::path tmp_, dest_;
};

TEST_F(SafeZipTest, UnpacksTheCatalogTheFilmCatalogAndKitFiles) {
  // Covers a folder entry, which is allowed but adds no file to the result, and a name with
  // backslashes, which is unpacked under kits/civic like its neighbour.
  std::string zip = make_zip({{"kits/", ""},
                              {"kits/civic/LFR.svg", "<svg/>"},
                              {"kits\\civic\\RFR.svg", "<svg>r</svg>"},
                              {"catalog.json", "{}"},
                              {"film_catalog.json", "{\"brands\": []}"}});
  std::vector<std::string> files = _safe_extract_zip(zip, dest_, "The kits zip");
  // The returned list follows the order of the archive and uses forward slashes.
  EXPECT_EQ(files, (std::vector<std::string>{"kits/civic/LFR.svg", "kits/civic/RFR.svg",
                                             "catalog.json", "film_catalog.json"}));
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{
                             {"catalog.json", "{}"},
                             {"film_catalog.json", "{\"brands\": []}"},
                             {"kits/civic/LFR.svg", "<svg/>"},
                             {"kits/civic/RFR.svg", "<svg>r</svg>"}}));
}

TEST_F(SafeZipTest, OneBadEntryRefusesTheWholeZipAndNamesIt) {
  struct Case {
    Entry bad;
    std::string reason;
  };
  // Names are matched exactly: Catalog.json with a capital is refused, and so are a file called
  // kits and a folder called catalog.json. The link row has an allowed name, so only its stored
  // mode can be the reason for refusing it.
  const Case cases[] = {
      {{"kits/../../evil.txt", "x"}, "climbs out of its folder"},
      {{"kits\\..\\..\\evil.txt", "x"}, "climbs out of its folder"},
      {{"../evil.txt", "x"}, "climbs out of its folder"},
      {{"/tmp/evil.txt", "x"}, "is an absolute path"},
      {{"C:/Windows/evil.txt", "x"}, "is an absolute path"},
      {{"kits/civic/RFR.svg", "/etc/passwd", true}, "is a link"},
      {{"settings.json", "{}"}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"output/kits/a.svg", "x"}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"kits", "x"}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"estimates/", ""}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"catalog.json/", ""}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"Catalog.json", "{}"}, "is outside catalog.json, film_catalog.json and kits/"},
      {{"kits/./a.svg", "x"}, "is not a plain relative path"},
      {{"kits//a.svg", "x"}, "is not a plain relative path"},
      {{"kits/a\x01.svg", "x"}, "has control characters in its name"},
  };
  for (const auto& c : cases) {
    // The target is emptied for each row, so a file left by one row cannot fail the next.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    // The bad entry comes after good ones: nothing of the zip is written all the same.
    std::string zip = make_zip({{"kits/civic/LFR.svg", "<svg/>"}, {"catalog.json", "{}"}, c.bad});
    try {
      _safe_extract_zip(zip, dest_, "The kits zip");
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << c.bad.name << " was unpacked";
    } catch (const ZipRefused& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find("The kits zip was refused"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
      // The message quotes the name as it stands in the zip, backslashes included, with control
      // characters shown as question marks.
      std::string shown = c.bad.name;
      for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
      EXPECT_NE(msg.find("\"" + shown + "\""), std::string::npos) << msg;
    }
    EXPECT_TRUE(tree(dest_).empty()) << c.bad.name;
    // From stage, both ../evil.txt and kits/../../evil.txt would end up here.
    EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

TEST_F(SafeZipTest, TheFirstBadEntryIsTheOneNamed) {
  // Two entries are bad for different reasons, and the one that comes first in the zip must be
  // named.
  std::string zip = make_zip({{"kits/a.svg", "x"}, {"notes.txt", "x"}, {"../b.txt", "x"}});
  try {
    _safe_extract_zip(zip, dest_, "The catalog zip");
    FAIL() << "unpacked";
  } catch (const ZipRefused& e) {
    EXPECT_NE(std::string(e.what()).find("\"notes.txt\""), std::string::npos) << e.what();
  }
}

TEST_F(SafeZipTest, EntryCountAndUnpackedSizeAreCapped) {
  std::vector<Entry> many;
  for (int i = 0; i < 4; ++i) many.push_back({"kits/m/" + std::to_string(i) + ".svg", "x"});
  // Exactly 4 entries pass a limit of 4, so the limit itself is still allowed; the fifth added
  // below goes over it.
  EXPECT_NO_THROW(_safe_extract_zip(make_zip(many), dest_, "The kits zip", ZipLimits{4, 1000}));
  many.push_back({"kits/m/4.svg", "x"});
  EXPECT_THROW(
      {
        try {
          _safe_extract_zip(make_zip(many), dest_, "The kits zip", ZipLimits{4, 1000});
        } catch (const ZipRefused& e) {
          EXPECT_NE(std::string(e.what()).find("more than 4 entries"), std::string::npos);
          // Thrown again after its text is checked, because EXPECT_THROW has to see the exception
          // itself.
          throw;
        }
      },
      ZipRefused);

  // A small zip that inflates past the cap: zeros compress to almost nothing.
  fs::remove_all(dest_);
  // The successful unpacking above left files here, which would spoil the check for an empty tree
  // below.
  fs::create_directories(dest_);
  // 3 << 20 is 3 MiB of zeros against a cap of 2 MiB. The small good file comes first, and it must
  // not be left behind either.
  std::string bomb = make_zip({{"kits/a.svg", "x"}, {"kits/big.svg", std::string(3 << 20, '\0')}});
  // Makes sure that the archive itself is small, so the refusal can only be about the unpacked
  // size.
  ASSERT_LT(bomb.size(), 100'000u);
  try {
    _safe_extract_zip(bomb, dest_, "The kits zip", ZipLimits{10, 2 << 20});
    FAIL() << "the bomb was unpacked";
  } catch (const ZipRefused& e) {
    EXPECT_NE(std::string(e.what()).find("unpacks to more than 2 MiB"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(tree(dest_).empty());
}

TEST_F(SafeZipTest, DamagedOrCutShortZipsAreRefused) {
  std::string zip = make_zip({{"kits/a.svg", std::string(5000, 'a')}, {"kits/b.svg", "bb"}});
  // Half a zip has lost the directory at its end, the second text has just the opening signature
  // of an entry, and the last is empty.
  for (const std::string& broken : {zip.substr(0, zip.size() / 2), std::string("PK\x03\x04junk"),
                                    std::string()}) {
    try {
      _safe_extract_zip(broken, dest_, "The kits zip");
      ADD_FAILURE() << "a broken zip of " << broken.size() << " bytes was unpacked";
    } catch (const ZipRefused& e) {
      EXPECT_NE(std::string(e.what()).find("The kits zip could not be read"), std::string::npos)
          << e.what();
    }
  }
  // A flipped byte inside the compressed data fails its checksum.
  std::string flipped = zip;
  // The run of letters is found only if the data was stored without compression. Otherwise 40 is
  // used: a local header of 30 bytes plus the 10 characters of kits/a.svg.
  size_t at = flipped.find(std::string(30, 'a'));
  if (at == std::string::npos) at = 40;  // stored deflated: any byte of the data
  // XOR with a value other than zero is sure to change the byte.
  flipped[at + 3] = static_cast<char>(flipped[at + 3] ^ 0x55);
  // Only the type is checked, since the damage may show while inflating or not until the checksum.
  EXPECT_THROW(_safe_extract_zip(flipped, dest_, "The kits zip"), ZipRefused);
}

}  // namespace
}  // namespace vm
