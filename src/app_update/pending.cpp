/*
 * Reads, writes and reports the state of a downloaded installer. Stored data that is not an object
 * counts as the empty state, both when reading and when writing. These functions do not take the
 * mutex themselves, so a caller holds state_file_mutex across a load, change and save.
 */
#include "app_update/pending.h"

#include "core/fs.h"
#include "core/text.h"

namespace vm::app_update {

std::mutex& state_file_mutex() {
  static std::mutex mu;
  return mu;
}

Json load_state(const std::filesystem::path& output_dir) {
  Json v = _load_json(output_dir / STATE_NAME, Json::object());
  return v.is_object() ? v : Json::object();
}

void save_state(const std::filesystem::path& output_dir, const Json& data) {
  save_store(output_dir / STATE_NAME, data.is_object() ? data : Json::object(), true);
}

std::filesystem::path pending_dir(const std::filesystem::path& output_dir) {
  std::filesystem::path dir = output_dir / PENDING_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

Json pending_public(const std::filesystem::path& output_dir, const Json& pending) {
  const std::string path = as_text(member(pending, "path"));
  // The error_code form makes a missing or unreachable file count as not ready instead of
  // throwing.
  std::error_code ec;
  // A path that leads out of the pending folder (a hand-edited state file) is never ready.
  const bool ready = !path.empty() && std::filesystem::is_regular_file(path, ec) &&
                     is_inside(output_dir / PENDING_DIR, path);
  // When the file is gone, version and downloaded_at are still passed on, while ready and
  // install_on_restart turn false and path turns "".
  return Json{{"ready", ready},
              {"install_on_restart", ready && truthy(member(pending, "install_on_restart"))},
              {"version", as_text(member(pending, "version"))},
              {"path", ready ? path : std::string()},
              {"downloaded_at", as_text(member(pending, "downloaded_at"))}};
}

}  // namespace vm::app_update
