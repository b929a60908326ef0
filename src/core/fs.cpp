#include "core/fs.h"

#include "core/time.h"

#include <fcntl.h>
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
  std::string leaf = ".";
  leaf += path.filename().string();
  leaf += ".tmp-XXXXXX";
  std::string tmpl = (dir / leaf).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) fail("cannot create a temporary file for", path);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(tmpl.c_str());
      errno = saved;
      fail("cannot write", path);
    }
    off += static_cast<size_t>(n);
  }
  // Keep the permissions a plain file would get (mkstemp makes 0600).
  if (!private_file) {
    // The umask is read once; changing it is process-wide, so never again while threads run.
    static const mode_t mask = [] {
      mode_t m = umask(022);
      umask(m);
      return m;
    }();
    fchmod(fd, 0666 & ~mask);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmpl.c_str());
    errno = saved;
    fail("cannot flush", path);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmpl.c_str());
    errno = saved;
    fail("cannot replace", path);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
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

void save_store(const fs::path& path, const Json& value, bool final_newline) {
  std::string text = dump_store(value, final_newline);
  {
    std::lock_guard<std::mutex> g(g_corrupt_mutex);
    auto it = corrupt_paths().find(path_key(path));
    if (it != corrupt_paths().end()) {
      std::error_code ec;
      fs::path kept = path;
      kept += ".corrupt-" + file_stamp(Clock::now());
      fs::copy_file(path, kept, fs::copy_options::skip_existing, ec);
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
