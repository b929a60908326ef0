/*
 * Builds shop kits from uploaded SVG, PDF and PLT files, and deletes kits again. stage_kit_import
 * needs no state lock: it decodes, converts and test-parses the uploads into a private staging
 * folder. commit_kit_import then, under the lock, renames the files into the kit's folder, merges
 * the pieces into the catalog and saves it. The StagedKitImport owns the staging folder and its
 * file lock, so dropping it at any point cleans up. The file lock tells a sweep by another import
 * which folders are still in use.
 */
#include "kits/kit_import.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "cutter_core/errors.h"
#include "cutter_core/svg_reader.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/job_state.h"
#include "kits/pattern_convert.h"

namespace vm {
namespace {

// Bytes from 0x80 up are not controls here, so UTF-8 letters in names pass.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Text cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_bytes(std::string s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be dropped. If it continues a character, the cut moves back to that
  // character's first byte: "aé" is 3 bytes, and cut to 2 it becomes "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

std::string collapse_blanks(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (is_blank_char(c)) {
      blank = true;
      continue;
    }
    // A blank is written when the next visible character arrives, so leading and trailing blanks
    // vanish: "  a   b " becomes "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The last part of an upload's name, "\" read as "/"; "piece" when the name is missing.
std::string base_name(const Json& item) {
  if (!has_member(item, "name") || member(item, "name").is_null()) return "piece";
  std::string name = as_text(member(item, "name"));
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Splits a base name into (stem, extension) as the usual path rules do: the last dot that is
// not part of the leading dots starts the extension ("a.b.svg" -> "a.b", ".svg";
// ".hidden" -> ".hidden", "").
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return {name, ""};
  const size_t dot = name.rfind('.');
  // The second test covers names whose last dot is a leading one: in "..svg" the first other
  // character is at 2 and the last dot at 1, so there is no extension.
  if (dot == std::string::npos || dot < first) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Orders uploads that share a stem, lowest first, so an SVG is tried before a PDF and a PDF before
// a PLT. Rank 9 is not a refusal: stage_upload still takes such a file when its type names SVG.
int extension_rank(const std::string& ext) {
  if (ext == ".svg") return 0;
  if (ext == ".pdf") return 1;
  if (ext == ".plt" || ext == ".hpgl") return 2;
  return 9;
}

// The standard Base64 text with everything outside its alphabet dropped, decoded; nullopt when
// it does not decode.
std::optional<std::string> decode_upload(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/' || c == '=')
      kept += c;
  }
  while (!kept.empty() && kept.back() == '=') kept.pop_back();
  // Padding is legal just at the end, so a remaining "=" is an error. One character left over
  // after groups of four holds 6 bits, too few for a byte.
  if (kept.find('=') != std::string::npos || kept.size() % 4 == 1) return std::nullopt;
  std::string bytes = base64_decode(kept);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

std::string text_field(const Json& payload, const char* key) {
  return trim(as_text(member(payload, key)));
}

// `folder/name` for a bare name, checked to stay inside `folder`; throws otherwise.
fs::path inside(const fs::path& folder, const std::string& name) {
  // The name is tested first, so a name with a slash or a leading dot never reaches
  // contained_path.
  std::optional<fs::path> p = is_bare_name(name) ? contained_path(folder, name) : std::nullopt;
  if (!p) throw std::runtime_error("refused to write " + json_quote(name) + " outside its kit folder");
  return *p;
}

// One uploaded file with its names worked out once, so sorting, duplicate checks and staging use
// the same stem and extension.
struct Upload {
  Json item;
  std::string base;
  std::string stem;
  std::string ext;
  int rank = 9;
};

// One upload staged: notes added, the piece appended when it parsed.
void stage_upload(StagedKitImport& s, const Upload& u, std::vector<std::string>& done) {
  const Json& item = u.item;
  std::string text = as_text(member(item, "data"));
  if (text.empty()) text = as_text(member(item, "data_base64"));
  std::string_view b64 = trim_view(text);
  // Drops the head of a data URL: "data:image/svg+xml;base64,PHN2" leaves "PHN2".
  if (b64.substr(0, 5) == "data:" && b64.find(',') != std::string_view::npos)
    b64 = b64.substr(b64.find(',') + 1);
  if (trim_view(b64).empty()) {
    s.notes.push_back(u.base + ": empty file skipped.");
    return;
  }
  // Estimated from the text length, before memory is spent on decoding: 4 characters give 3 bytes,
  // so 400 characters count as 300. The extra 3 leaves room for padding at the limit. Characters
  // the decoder would drop count too.
  if (b64.size() / 4 * 3 > MAX_UPLOAD_FILE_BYTES + 3) {
    s.notes.push_back(u.base + ": larger than 32 MiB, skipped.");
    return;
  }
  std::optional<std::string> bytes = decode_upload(b64);
  if (!bytes) {
    s.notes.push_back(u.base + ": could not decode upload.");
    return;
  }
  const std::string& stem = u.stem;
  // `done` holds stems that became pieces, not stems that were tried. If Hood.svg fails to parse,
  // Hood.pdf still gets its turn.
  if (std::find(done.begin(), done.end(), stem) != done.end()) {
    s.notes.push_back(u.base + ": skipped (already have piece for this name).");
    return;
  }
  auto write = [&](const std::string& name, std::string_view data) {
    atomic_write(inside(s.staging, name), data);
  };
  auto parses = [](const std::string& svg) -> std::string {
    try {
      cutter::parse_svg_text(svg);
      return "";
    } catch (const std::exception& e) {
      // An empty result means success, so an exception with an empty message needs a substitute
      // text.
      return e.what()[0] ? e.what() : "unreadable";
    }
  };
  try {
    const Json type = member(item, "type");
    const bool svg_type = icontains(as_text(type), "svg");
    std::optional<std::string> original;
    std::string svg;
    if (u.ext == ".pdf" || u.ext == ".plt" || u.ext == ".hpgl") {
      const bool pdf = u.ext == ".pdf";
      // HPGL files are stored with the extension .plt: "Hood.hpgl" is kept as "Hood.plt".
      original = stem + (pdf ? ".pdf" : ".plt");
      // Written before the conversion, so the two returns below can list the original as a file to
      // keep although no piece came of it.
      write(*original, *bytes);
      ConvertedPattern c = pdf ? pdf_to_svg_text(*bytes) : plt_to_svg_text(*bytes);
      if (!c.note.empty()) s.notes.push_back(stem + ": " + c.note);
      if (!c.svg) {
        s.originals.push_back(*original);
        return;
      }
      svg = std::move(*c.svg);
      if (std::string error = parses(svg); !error.empty()) {
        s.notes.push_back(stem + (pdf ? ": PDF converted but nest parse failed (" + error +
                                            "). SVG is more reliable."
                                      : ": PLT converted but nest parse failed (" + error + ")."));
        s.originals.push_back(*original);
        return;
      }
    } else if (u.ext == ".svg" || svg_type) {
      svg = std::move(*bytes);
      if (std::string error = parses(svg); !error.empty()) {
        s.notes.push_back(stem + ": SVG did not parse (" + error + ").");
        return;
      }
    } else {
      s.notes.push_back(stem + ": skipped (use SVG, PDF, or PLT).");
      return;
    }
    // Reached after the SVG has parsed. The lists grow after the write, so a failed write leaves
    // no piece that points to a missing file.
    write(stem + ".svg", svg);
    s.files.push_back(stem + ".svg");
    // An original that gave a piece goes into `files` and replaces an older copy at commit; one
    // listed in `originals` does not.
    if (original) s.files.push_back(*original);
    s.pieces.push_back(Json{{"name", stem},
                            {"svg", "kits/" + s.kit_id + "/" + stem + ".svg"},
                            {"shop_local", true}});
    done.push_back(stem);
  } catch (const std::exception& e) {
    // Caught for each upload, so one failure costs that file and the others are still staged.
    s.notes.push_back(stem + ": import failed (" + std::string(e.what()) +
                      ") \u2014 continuing with other files.");
  }
}

// A folder directly inside `kits` (a real folder, not a link) whose resolved parent is the
// resolved `kits` folder itself: removed with everything in it; links inside it are removed as
// links. Anything else is left alone; failures are ignored.
void remove_kit_folder(const fs::path& kits, const std::string& id) {
  std::error_code ec;
  const fs::path dir = kits / id;
  // symlink_status does not follow links, so a link to a folder is not taken for a folder. A
  // missing path also returns here.
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return;
  const fs::path real_parent = fs::canonical(dir, ec).parent_path();
  if (ec) return;
  const fs::path real_kits = fs::canonical(kits, ec);
  // With both sides resolved, an id that leads elsewhere, such as one with a slash in it, fails
  // the comparison.
  if (ec || real_parent != real_kits) return;
  fs::remove_all(dir, ec);
  if (ec) log_line("kits: could not remove " + dir.string() + ": " + ec.message());
}

fs::path staging_root() { return paths().output / ".kit-imports"; }

constexpr const char* STAGING_LOCK = ".lock";

// True when no live import holds `dir`'s lock file. A folder without one (made a moment ago,
// before its lock, or by an older version) counts as unfinished only after an hour.
bool staging_abandoned(const fs::path& dir) {
  const fs::path lock = dir / STAGING_LOCK;
  int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::error_code ec;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto written = fs::last_write_time(dir, ec);
    // A folder whose time cannot be read is kept.
    return !ec && written < cutoff;
  }
  // The import that made the folder holds the lock for as long as it lives; a killed
  // process held it only while it lived.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The lock file of a new staging folder, locked; -1 when the file system cannot lock (the
// folder then falls under the one-hour rule).
int lock_staging(const fs::path& dir) {
  const fs::path lock = dir / STAGING_LOCK;
  // O_EXCL insists on a new file. O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile; an inherited copy would hold the lock after this process had closed its own.
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int locked;
  do locked = ::flock(fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  // The file must go as well: left behind without a lock, it would make staging_abandoned report
  // the folder as free at once, without the hour of grace.
  if (locked != 0) {
    ::close(fd);
    ::unlink(lock.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

fs::path kits_folder() { return paths().output / "kits"; }

void remove_unfinished_kit_imports() {
  const fs::path imports = staging_root();
  std::error_code ec;
  int removed = 0;
  // When the imports folder does not exist, `ec` is set and the loop has nothing to visit.
  for (const auto& entry : fs::directory_iterator(imports, ec)) {
    std::error_code e2;
    // Links and plain files are skipped, so the sweep removes just real folders.
    if (entry.is_symlink(e2) || !entry.is_directory(e2)) continue;
    if (staging_abandoned(entry.path())) {
      fs::remove_all(entry.path(), e2);
      if (!e2) ++removed;
    }
  }
  if (removed > 0) log_line("kits: removed " + std::to_string(removed) + " unfinished kit import(s)");
}

std::string make_kit_id(const std::string& year, const std::string& make, const std::string& model) {
  // The order is make, model, year: make "Ab", model "C 3" and year "2020" give "ab-c-3-2020". The
  // same three values lead to the same id, so a second import updates the kit.
  const std::string text = lower(make + "-" + model + "-" + year);
  std::string id;
  bool dash = false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !id.empty()) id += '-';
      dash = false;
      id += c;
    } else {
      dash = true;
    }
  }
  // The cut can end on a dash, so trailing dashes are removed after it, not before.
  id = id.substr(0, 80);
  while (!id.empty() && id.back() == '-') id.pop_back();
  // Text without an ASCII letter or digit leaves nothing, so the id is random and a repeated
  // import makes a new kit.
  if (id.empty()) id = "kit-" + uuid4_hex().substr(0, 6);
  return id;
}

std::string piece_stem(const std::string& filename) {
  std::string name = split_extension(filename.empty() ? std::string("piece") : filename).first;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Separators, controls and characters that Windows refuses in file names become blanks, which
    // collapse_blanks then merges: "Hood: left?.svg" gives "Hood left".
    if (c == '/' || c == '\\' || is_control(u) || std::string_view(":*?\"<>|").find(c) != std::string_view::npos)
      c = ' ';
  }
  std::string stem = collapse_blanks(name);
  // No leading dot (a hidden file, or "." and ".."), no trailing dot or blank (Windows drops
  // them, so two names would meet in one file).
  for (;;) {
    // Cutting and trimming can each expose a new edge, so passes repeat until one leaves the size
    // unchanged. Each pass can only shorten the stem, so the loop ends.
    const size_t before = stem.size();
    while (!stem.empty() && (stem.front() == '.' || stem.front() == ' ')) stem.erase(0, 1);
    stem = cut_bytes(stem, MAX_BARE_NAME_BYTES - 5);  // room for ".hpgl"-sized extensions
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
    if (stem.size() == before) break;
  }
  return stem.empty() ? std::string("piece") : stem;
}

bool is_bare_name(const std::string& name) {
  // The leading-dot test also refuses "." and "..". The limit counts bytes, not characters.
  if (name.empty() || name.size() > MAX_BARE_NAME_BYTES || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || is_control(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

StagedKitImport::StagedKitImport(StagedKitImport&& o) noexcept { *this = std::move(o); }

StagedKitImport& StagedKitImport::operator=(StagedKitImport&& o) noexcept {
  if (this != &o) {
    kit_id = std::move(o.kit_id);
    label = std::move(o.label);
    year = std::move(o.year);
    make = std::move(o.make);
    model = std::move(o.model);
    pieces = std::move(o.pieces);
    files = std::move(o.files);
    originals = std::move(o.originals);
    notes = std::move(o.notes);
    staging = std::move(o.staging);
    // A moved-from path has no guaranteed value. If it still named the folder, the source's
    // destructor would delete files this object now owns.
    o.staging.clear();
    // The swap leaves each descriptor with one owner, so each is closed once.
    std::swap(staging_lock, o.staging_lock);
  }
  return *this;
}

StagedKitImport::~StagedKitImport() {
  // Runs after a commit as well as after a failure. After a commit it removes what was not moved,
  // such as the lock file.
  if (!staging.empty()) {
    std::error_code ec;
    fs::remove_all(staging, ec);
  }
  // Closed only after the folder is gone, so a sweep never sees it unlocked and half removed.
  if (staging_lock >= 0) ::close(staging_lock);
}

StagedKitImport stage_kit_import(const Json& payload) {
  // Created first, so a throw further down removes whatever has been staged by then.
  StagedKitImport s;
  s.year = text_field(payload, "year");
  s.make = text_field(payload, "make");
  s.model = text_field(payload, "model");
  if (s.year.empty() || s.make.empty() || s.model.empty())
    throw UserError("Year, make, and model are required.");
  s.label = text_field(payload, "label");
  if (s.label.empty()) s.label = trim(s.year + " " + s.make + " " + s.model);
  const Json& files = member(payload, "files");
  if (!files.is_array() || files.empty())
    throw UserError("Upload at least one SVG (preferred), PDF, or PLT.");
  // A given id lets the caller add to an existing kit. It is checked but not rewritten the way
  // make_kit_id would do it.
  s.kit_id = text_field(payload, "id");
  if (s.kit_id.empty()) s.kit_id = make_kit_id(s.year, s.make, s.model);
  if (!is_bare_name(s.kit_id) || s.kit_id == "..")
    throw UserError("A kit id must be a plain name: no slashes, colons or leading dot, at most " +
                    std::to_string(MAX_BARE_NAME_BYTES) + " bytes.");

  std::vector<Upload> uploads;
  for (const Json& item : files) {
    // Entries that are not objects are dropped without a note.
    if (!item.is_object()) continue;
    Upload u;
    u.item = item;
    u.base = base_name(item);
    u.stem = piece_stem(u.base);
    u.ext = lower(split_extension(u.base).second);
    u.rank = extension_rank(u.ext);
    uploads.push_back(std::move(u));
  }
  // Brings uploads with the same stem together, best format first: Hood.pdf and Hood.svg become
  // Hood.svg, Hood.pdf, and the PDF is skipped once the SVG has given a piece. The sort is stable,
  // so of two equal uploads the one sent first wins.
  std::stable_sort(uploads.begin(), uploads.end(), [](const Upload& a, const Upload& b) {
    return std::tie(a.stem, a.rank) < std::tie(b.stem, b.rank);
  });

  // Staged beside the kits folder, not in it (nothing reads a half import as a kit), on the same
  // file system so that the files move into the kit by rename.
  const fs::path imports = staging_root();
  fs::create_directories(imports);
  // Swept before this import makes its own folder, which therefore cannot be hit by its own sweep.
  remove_unfinished_kit_imports();
  s.staging = imports / uuid4_hex().substr(0, 12);
  fs::create_directory(s.staging);
  // Taken right after the folder is made, so other imports see it as live. A result of -1 does not
  // stop the import.
  s.staging_lock = lock_staging(s.staging);
  std::vector<std::string> done;
  for (const Upload& u : uploads) stage_upload(s, u, done);
  // Notes alone do not make a kit. The message carries them, so the user reads the reason for each
  // file, for example "No nestable pieces imported. Hood.svg: empty file skipped."
  if (s.pieces.empty()) {
    std::string message = "No nestable pieces imported. ";
    if (s.notes.empty()) message += "SVG is preferred.";
    for (size_t i = 0; i < s.notes.size(); ++i) message += (i ? " " : "") + s.notes[i];
    throw UserError(message);
  }
  return s;
}

KitImportResult commit_kit_import(const StateLock& lock, StagedKitImport&& staged) {
  // Moved into a local, so the staging folder is removed when this function ends, by return or by
  // throw.
  StagedKitImport s = std::move(staged);
  const fs::path kits = kits_folder();
  fs::create_directories(kits);
  std::optional<fs::path> dir = contained_path(kits, s.kit_id);
  std::error_code ec;
  // Checked before create_directories, which would accept a link to a folder, and the files would
  // then land outside the kits folder.
  if (!dir || fs::symlink_status(*dir, ec).type() == fs::file_type::symlink)
    throw UserError("The kit's folder is not a folder inside the kits folder.");
  fs::create_directories(*dir);
  // A rename replaces a file of the same name, which is how a new upload updates a piece. The
  // moves come before the catalog changes, so a failed move leaves the catalog in memory as it
  // was.
  for (const std::string& name : s.files) fs::rename(inside(s.staging, name), inside(*dir, name));
  for (const std::string& name : s.originals) {
    const fs::path target = inside(*dir, name);
    // An existing file is kept, and the staged copy goes away with the staging folder, without a
    // note.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
    fs::rename(inside(s.staging, name), target);
    s.notes.push_back(name + ": The file is kept in the kit's folder.");
  }

  KitCatalog& c = kit_catalog(lock);
  if (!c.kits.is_array()) c.kits = Json::array();
  Json* kit = nullptr;
  for (Json& k : c.kits)
    if (k.is_object() && as_text(member(k, "id")) == s.kit_id) {
      kit = &k;
      break;
    }
  KitImportResult result;
  result.replaced = kit != nullptr;
  if (kit) {
    Json& pieces = (*kit)["pieces"];
    if (!pieces.is_array()) pieces = Json::array();
    // Merged by name: a kit with Hood and Roof that receives Roof and Door ends as Hood, new Roof,
    // Door. A match is replaced whole and keeps its place; pieces not uploaded this time stay.
    for (const Json& piece : s.pieces) {
      auto same = std::find_if(pieces.begin(), pieces.end(), [&](const Json& p) {
        return p.is_object() && as_text(member(p, "name")) == as_text(piece["name"]);
      });
      if (same != pieces.end()) *same = piece;
      else pieces.push_back(piece);
    }
    (*kit)["label"] = s.label;
    (*kit)["year"] = s.year;
    (*kit)["make"] = s.make;
    (*kit)["model"] = s.model;
  } else {
    c.kits.push_back(Json{{"id", s.kit_id},
                          {"label", s.label},
                          {"year", s.year},
                          {"make", s.make},
                          {"model", s.model},
                          {"pieces", s.pieces},
                          {"shop_local", true}});
    // Taken after push_back, which can move the array's elements and make earlier pointers into it
    // invalid.
    kit = &c.kits.back();
  }
  (*kit)["shop_local"] = true;
  // Copied after the flag is set, so the reply shows it. Setting it on an existing kit also means
  // that delete_kit will later remove that kit's folders.
  result.kit = *kit;
  result.notes = std::move(s.notes);
  save_catalog_file(lock);
  return result;
}

// Runs both steps under the caller's lock, so decoding and conversion hold it too. Callers that
// want it free meanwhile stage first and then commit.
KitImportResult import_kit(const StateLock& lock, const Json& payload) {
  return commit_kit_import(lock, stage_kit_import(payload));
}

Json delete_kit(const StateLock& lock, const std::string& kit_id) {
  const std::string id = trim(kit_id);
  if (id.empty()) throw UserError("id required.");
  KitCatalog& c = kit_catalog(lock);
  if (!c.kits.is_array()) throw UserError("Unknown kit.");
  auto it = std::find_if(c.kits.begin(), c.kits.end(), [&](const Json& k) {
    return k.is_object() && as_text(member(k, "id")) == id;
  });
  if (it == c.kits.end()) throw UserError("Unknown kit.");
  // Read before the erase, which makes `it` invalid.
  const bool shop_kit = member(*it, "shop_local") == Json(true);
  c.kits.erase(it);
  // Saved before the folders go: if the save throws, the pattern files are still there.
  save_catalog_file(lock);
  // Kits without the shop flag lose their catalog entry but keep their files. The name test is
  // needed because an id read from the catalog file can be any text.
  if (shop_kit && is_bare_name(id)) {
    remove_kit_folder(kits_folder(), id);
    remove_kit_folder(paths().root / "kits", id);
  }
  // The job would otherwise keep pieces of a kit that no longer exists, and reloading it would
  // find nothing.
  if (current_job(lock).kit_id == id) clear_selected_kit(lock);
  return kit_summaries(lock);
}

}  // namespace vm
