#include "core/fs.h"

#include "core/crypto.h"
#include "core/log.h"
#include "core/time.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vm {
namespace {

std::mutex g_corrupt_mutex;
std::set<std::string>& corrupt_paths() {
  static std::set<std::string> paths;
  return paths;
}

std::string path_key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr size_t TEMP_SUFFIX = 6;
constexpr std::string_view TEMP_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// ".<name>.tmp-" and six letters or digits: the temporary file of a write of <name>.
std::string temp_name(const std::string& name) {
  std::string out = "." + name + std::string(TEMP_MARK);
  for (unsigned char b : random_bytes(TEMP_SUFFIX)) out += TEMP_CHARS[b % TEMP_CHARS.size()];
  return out;
}

bool is_temp_name(std::string_view n) {
  const size_t fixed = 1 + TEMP_MARK.size() + TEMP_SUFFIX;
  if (n.size() <= fixed || n[0] != '.') return false;
  if (n.substr(n.size() - TEMP_SUFFIX - TEMP_MARK.size(), TEMP_MARK.size()) != TEMP_MARK)
    return false;
  for (char c : n.substr(n.size() - TEMP_SUFFIX))
    if (TEMP_CHARS.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

void atomic_write(const fs::path& path, std::string_view bytes, bool private_file) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // The mode goes through the process's umask as for any new file; the umask itself is never
  // touched (it is process-wide, and other threads create files too).
  const mode_t mode = private_file ? 0600 : 0666;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = (dir / temp_name(path.filename().string())).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      fail("cannot create a temporary file for", path);
    }
    // The lock is held until the rename: remove_temp_files leaves a locked file alone. It may
    // have removed this one between the open and the lock; then another name is taken. (On a
    // file system without locks the write goes on unlocked.)
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat st {};
    if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
      if (attempt >= 100) fail("cannot create a temporary file for", path);
    }
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::unlink(tmp.c_str());
      ::close(fd);
      errno = saved;
      fail("cannot write", path);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = saved;
    fail("cannot flush", path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = saved;
    fail("cannot replace", path);
  }
  ::close(fd);  // the bytes are on disk already (fsync)
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

int remove_temp_files(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!is_temp_name(p.filename().string())) continue;
    std::error_code sec;
    if (!fs::is_regular_file(fs::symlink_status(p, sec))) continue;
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer that is alive holds the lock; a killed one held it only while it lived.
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && ::unlink(p.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  if (removed > 0)
    log_line(fmt::format("removed {} unfinished store write(s) in {}", removed, folder.string()));
  return removed;
}

Json _load_json(const fs::path& path, const Json& fallback) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return fallback;
  auto bytes = read_file(path);
  if (!bytes) return fallback;
  auto parsed = parse_json(*bytes);
  if (!parsed) {
    std::lock_guard<std::mutex> g(g_corrupt_mutex);
    corrupt_paths().insert(path_key(path));
    return fallback;
  }
  return *parsed;
}

void save_store(const fs::path& path, const Json& value, bool final_newline, size_t max_bytes) {
  std::string text = dump_store(value, final_newline);
  if (text.size() > max_bytes)
    throw StoreTooLarge(path.filename().string() + " would be larger than " +
                        std::to_string(max_bytes >> 20) + " MiB; nothing was written.");
  {
    std::lock_guard<std::mutex> g(g_corrupt_mutex);
    auto it = corrupt_paths().find(path_key(path));
    if (it != corrupt_paths().end()) {
      std::error_code ec;
      fs::path kept = path;
      kept += ".corrupt-" + file_stamp(Clock::now());
      fs::copy_file(path, kept, fs::copy_options::skip_existing, ec);
      // Without its copy the broken file stays as it is, and so does the mark: the next write
      // tries again. (A file that is gone has nothing left to keep.)
      if (ec && ec != std::errc::no_such_file_or_directory) {
        std::string why = "cannot keep the broken " + path.string() + " as " +
                          kept.filename().string() + ": " + ec.message();
        log_line("store: " + why + "; the file is left as it is");
        throw std::runtime_error(why);
      }
      corrupt_paths().erase(it);
    }
  }
  atomic_write(path, text);
}

bool is_inside(const fs::path& folder, const fs::path& candidate) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  fs::path real = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  if (base.filename().empty()) base = base.parent_path();
  auto b = base.begin(), r = real.begin();
  for (; b != base.end(); ++b, ++r) {
    if (r == real.end() || *b != *r) return false;
  }
  return true;
}

std::optional<fs::path> contained_path(const fs::path& folder, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path rel(name);
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  fs::path full = folder / rel;
  if (!is_inside(folder, full)) return std::nullopt;
  return full;
}

}  // namespace vm
