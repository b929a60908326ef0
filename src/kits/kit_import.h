// The shop's own kits: uploaded SVG, PDF and PLT/HPGL files turned into a kit of the catalog
// (one piece per file stem, stored as SVG in `kits/<kit id>/` of the data folder), and deleting
// kits.
//
// Names from outside never become paths as they are: a kit id and every piece stem are bare
// names (no "/" or "\", no ":", no leading dot, no control characters, at most
// MAX_BARE_NAME_BYTES bytes), and every file is written only inside the kit's own folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

inline constexpr size_t MAX_BARE_NAME_BYTES = 120;
// Largest decoded upload taken for one file; larger ones are skipped with a note.
inline constexpr size_t MAX_UPLOAD_FILE_BYTES = size_t{32} << 20;

// The folder of every kit's files: `kits/` in the data folder (the catalog is saved there too,
// so the shop's kits and the catalog naming them survive a restart and a pattern update).
std::filesystem::path kits_folder();

// "{make}-{model}-{year}" lower-cased, runs of other than a-z and 0-9 as one "-", trimmed of
// "-", at most 80 characters; "kit-" and six random hexadecimal digits when that is empty.
std::string make_kit_id(const std::string& year, const std::string& make, const std::string& model);

// The file name without its last extension, "/" and "\" runs and white space runs as one
// blank, trimmed; then made a bare name (control characters and ":*?\"<>|" as blanks, leading
// dots and blanks and trailing dots and blanks removed, cut to MAX_BARE_NAME_BYTES on a
// character boundary). "piece" when nothing is left.
std::string piece_stem(const std::string& filename);

// True when `name` may name a folder or file directly inside another: not empty, not "." or
// "..", no "/" "\" ":", no control characters, no leading dot, at most MAX_BARE_NAME_BYTES.
bool is_bare_name(const std::string& name);

// An import prepared without the state lock: the request read, every upload decoded, converted
// and parsed, and the files to keep written into a staging folder inside the kits folder
// (removed when this is dropped).
struct StagedKitImport {
  std::string kit_id;
  std::string label, year, make, model;
  Json pieces = Json::array();        // the imported KitPiece records, in import order
  std::vector<std::string> files;     // file names in the staging folder to move into the kit
  std::vector<std::string> originals; // unconverted originals kept only if no file has the name
  std::vector<std::string> notes;
  std::filesystem::path staging;      // the staging folder
  int staging_lock = -1;              // its ".lock" file, locked while this object lives
  StagedKitImport() = default;
  StagedKitImport(StagedKitImport&&) noexcept;
  StagedKitImport& operator=(StagedKitImport&&) noexcept;
  ~StagedKitImport();
};

// Reads the request (year, make, model, label, id, files) and stages every upload. Throws
// UserError "Year, make, and model are required.", "Upload at least one SVG (preferred), PDF,
// or PLT.", for a kit id that is not a bare name, and "No nestable pieces imported. ..." (with
// every note) when no file gave a piece; nothing is kept then. No lock needed.
StagedKitImport stage_kit_import(const Json& payload);

// Removes the staging folders a killed or crashed import left behind: those whose lock no live
// import holds (and, for a folder without a lock file, those older than an hour). Runs at
// start-up and before each import (requires nothing).
void remove_unfinished_kit_imports();

struct KitImportResult {
  Json kit;                        // the kit as stored
  bool replaced = false;           // a kit of that id existed
  std::vector<std::string> notes;
};

// Moves the staged files into `kits/<kit id>/`, merges the pieces into the catalog (a piece of
// the same name replaced in its place, new ones appended), marks the kit as the shop's own and
// saves the catalog. The job does not change (requires the state lock).
KitImportResult commit_kit_import(const StateLock&, StagedKitImport&& staged);

// stage_kit_import and commit_kit_import under the caller's lock.
KitImportResult import_kit(const StateLock&, const Json& payload);

// Removes the kit from the catalog and saves it; for a kit the shop imported also its folder
// `kits/<id>` in the data folder and in the program folder, when that is a real folder (a link
// is left alone) directly inside that `kits` folder. Clears the job when it was the job's kit.
// Gives the KitSummary list. Throws UserError "id required." and "Unknown kit." (requires the
// state lock).
Json delete_kit(const StateLock&, const std::string& kit_id);

}  // namespace vm
