// A private folder in the data folder where an update's downloads wait until every one of them
// checked out. Only then are its files renamed into place (one rename each, same file system),
// so a broken download leaves the shop's catalog, kit files and film catalog as they were.
//
// Thread rule: creating, filling and discarding the folder needs no lock (nobody else uses it);
// move_into_place writes the shop's files and requires the state lock.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "updates/safe_zip.h"

namespace vm {

// Staging folders are named this and six letters or digits.
inline constexpr const char* STAGING_PREFIX = ".update-staging-";

class UpdateStaging {
 public:
  // Creates the folder inside `data_dir`. Throws std::runtime_error.
  explicit UpdateStaging(const std::filesystem::path& data_dir);
  ~UpdateStaging();  // removes the folder and whatever is left in it
  UpdateStaging(const UpdateStaging&) = delete;
  UpdateStaging& operator=(const UpdateStaging&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // Writes one file under a name the caller chose ("film_catalog.json").
  void put(const std::string& rel, std::string_view bytes);
  // Unpacks a feed zip (throws ZipRefused).
  void unpack(std::string_view zip, const std::string& what, const ZipLimits& limits = {});
  bool has(const std::string& rel) const { return files_.count(rel) != 0; }
  std::optional<std::string> read(const std::string& rel) const;
  const std::set<std::string>& files() const { return files_; }

  // Renames every staged file but those in `skip` to the same name under `data_dir`: files under
  // kits/ first, then the rest. Every target is checked to stay inside the data folder (links
  // followed) before the first rename. Throws std::runtime_error (requires the state lock).
  void move_into_place(const StateLock&, const std::filesystem::path& data_dir,
                       const std::set<std::string>& skip) const;

 private:
  std::filesystem::path dir_;
  std::set<std::string> files_;
};

// Removes the staging folders a run that was killed left in `data_dir` (start-up, before the
// server runs). Gives the count removed; never throws.
int remove_stale_staging(const std::filesystem::path& data_dir);

}  // namespace vm
