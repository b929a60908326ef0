// Loading a kit into the job and clearing the job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "cutter_core/svg_reader.h"

namespace vm {

// Names of the typical selection: the first two whose upper-case form begins with
// "LEFT FRONT ROLLUP" or "RIGHT FRONT ROLLUP" when there are two, else the first two that
// contain "FRONT ROLLUP".
Json typical_selected(const Json& names);

// True for the kit ids that stand for no kit: "", "__clear__", "__none__", "__empty__".
bool is_no_kit_id(const std::string& kit_id);

// Makes the kit the job, loads its selected pieces in kit order with their applied scale and
// nests them; `selected` null means the typical selection. A piece that cannot be found or
// read is skipped with a printed "skip" line. An unknown kit id empties the job. Throws
// UserError for a kit without label or pieces, a piece without a name, or a catalog entry
// without an id, before the job changes.
void load_kit(const StateLock&, const Json& kit_id, const Json& selected);

// load_kit in three steps, so that the pattern files are read and parsed without the state
// lock: prepare_kit_load (locked) finds the kit and the pieces to load, read_kit_files
// (unlocked) reads and parses their files, finish_kit_load (locked) scales them, nests them and
// makes them the job. load_kit runs the same three steps under one lock.
struct KitFile {
  std::string name;
  Json piece;  // the piece's catalog entry
  std::filesystem::path path;
  std::optional<cutter::SvgPattern> pattern;  // empty when the file could not be read
  std::string sha256;                         // of the bytes parsed
  std::string error;                          // why it could not be read
};
struct KitLoad {
  Json kit_id;    // as requested
  Json selected;  // as requested
  Json kit;       // the catalog entry found (a copy), null for none
  bool founder = false;
  Json chosen;  // the selection the job will keep
  std::vector<KitFile> files;
};
// Throws UserError for a broken kit entry, as load_kit does (requires the state lock).
KitLoad prepare_kit_load(const StateLock&, const Json& kit_id, const Json& selected);
// Reads and parses the files of the pieces (no lock needed).
void read_kit_files(KitLoad& load);
// Makes the load the job (requires the state lock). When the catalog entry or the scale regime
// changed since prepare_kit_load, or a file changed since it was read, that part is read again
// under the lock, so the job is always what load_kit would make of the state now.
// With `defer_tight`, a job in the tight nest mode is given the standard nest here and the caller
// lays the tight one without the lock (take_nest_snapshot, run_nest_snapshot,
// commit_nest_snapshot).
void finish_kit_load(const StateLock&, KitLoad&& load, bool defer_tight = false);

// Loads the current kit again with the current selection (after a calibration changes).
void reload_current_kit(const StateLock&);

// Empties the job and gives NestFields.
Json clear_selected_kit(const StateLock&);

}  // namespace vm
