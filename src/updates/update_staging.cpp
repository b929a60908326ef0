/*
 * Collects downloaded files in a uniquely named folder and moves them into the data folder
 * together. put() and unpack() record each relative name in files_, and read() and
 * move_into_place() work from that set, not from a listing of the disk. The destructor deletes the
 * folder with whatever was not moved.
 */
#include "updates/update_staging.h"

#include <stdlib.h>

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/fs.h"
#include "core/log.h"

namespace vm {

UpdateStaging::UpdateStaging(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  std::string tmpl = (data_dir / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
  // mkdtemp() writes the chosen name over the X's in place, so it needs a writable buffer.
  if (mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("Could not make a folder for the download in " + data_dir.string() +
                             ".");
  dir_ = tmpl;
}

UpdateStaging::~UpdateStaging() {
  // The error goes unread because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void UpdateStaging::put(const std::string& rel, std::string_view bytes) {
  const fs::path target = dir_ / rel;
  fs::create_directories(target.parent_path());
  atomic_write(target, bytes);
  files_.insert(rel);
}

void UpdateStaging::unpack(std::string_view zip, const std::string& what, const ZipLimits& limits) {
  for (auto& name : _safe_extract_zip(zip, dir_, what, limits)) files_.insert(std::move(name));
}

std::optional<std::string> UpdateStaging::read(const std::string& rel) const {
  if (!has(rel)) return std::nullopt;
  return read_file(dir_ / rel);
}

void UpdateStaging::move_into_place(const StateLock&, const fs::path& data_dir,
                                    const std::set<std::string>& skip) const {
  std::vector<std::pair<fs::path, fs::path>> moves;  // kit files first
  std::vector<std::pair<fs::path, fs::path>> rest;
  for (const auto& rel : files_) {
    if (skip.count(rel) != 0) continue;
    std::optional<fs::path> target = contained_path(data_dir, rel);
    if (!target)
      throw std::runtime_error(fmt::format("{} would land outside the data folder.", rel));
    (rel.rfind("kits/", 0) == 0 ? moves : rest).emplace_back(dir_ / rel, *target);
  }
  moves.insert(moves.end(), rest.begin(), rest.end());
  for (const auto& [from, to] : moves) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // A file cannot be renamed over a folder. symlink_status() looks at the entry itself, so a
    // link to a folder does not count as one.
    if (fs::is_directory(fs::symlink_status(to, ec)))
      throw std::runtime_error(fmt::format("{} is a folder in the data folder.", to.string()));
    // Replaces an existing file in one step; a failure ends the loop and earlier renames stand.
    fs::rename(from, to, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: {}", to.string(), ec.message()));
  }
}

int remove_stale_staging(const fs::path& data_dir) {
  int removed = 0;
  std::error_code ec;
  const std::string prefix = STAGING_PREFIX;
  for (const auto& e : fs::directory_iterator(data_dir, ec)) {
    const std::string name = e.path().filename().string();
    // The prefix has 16 characters, so a match has exactly 22.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) continue;
    std::error_code ec2;
    if (!fs::is_directory(fs::symlink_status(e.path(), ec2))) continue;
    fs::remove_all(e.path(), ec2);
    if (!ec2) ++removed;
  }
  if (removed > 0) logf("updates: removed {} unfinished download folder(s)", removed);
  return removed;
}

}  // namespace vm
