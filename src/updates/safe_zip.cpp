/*
 * Unpacks an in-memory feed zip in two passes. The first walks the archive's entry list, checks
 * name, kind, encryption and declared size, and records the results; the second inflates the
 * recorded entries to disk while counting the real bytes. Both passes share the entry index, so
 * the recorded list must match the archive's order one for one. Failures leave through refuse or
 * unreadable, or as a directly thrown ZipRefused, and the owning pointers release the archive and
 * any open entry on the way out.
 */
#include "updates/safe_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/fs.h"
#include "core/text.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// The archive is read only, so it is discarded rather than closed with zip_close, which would try
// to write changes back.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Makes an entry name fit for a message: it is shortened, and control bytes such as a newline
// become "?" so they cannot break up the text.
std::string shown(std::string_view name) {
  std::string out;
  for (char c : utf8_prefix(name, 200)) out += (static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  return out;
}

std::string slashes(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

[[noreturn]] void refuse(const std::string& what, std::string_view name, const std::string& why) {
  throw ZipRefused(fmt::format("{} was refused: its entry \"{}\" {}. Nothing was changed.", what,
                               shown(name), why));
}

[[noreturn]] void unreadable(const std::string& what, const std::string& why) {
  throw ZipRefused(
      fmt::format("{} could not be read (damaged or cut short: {}). Nothing was changed.", what, why));
}

enum class Kind { file, directory, link, special };

// What the entry's stored attributes say it is.
Kind entry_kind(zip_t* z, zip_uint64_t i, const std::string& name) {
  // The trailing "/" gives the first answer and the stored attributes may override it. Unix
  // archives keep the file mode in the upper 16 bits: 0xA1FF0000 shifted right by 16 is 0xA1FF,
  // whose type bits 0xA000 mean a symbolic link. When attributes cannot be read, the name alone
  // decides.
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  bool dir = !name.empty() && name.back() == '/';
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0) {
    if (opsys == ZIP_OPSYS_UNIX) {
      const mode_t mode = static_cast<mode_t>(attr >> 16);
      switch (mode & S_IFMT) {
        case 0: break;  // no type stored
        case S_IFREG: break;
        case S_IFDIR: dir = true; break;
        case S_IFLNK: return Kind::link;
        default: return Kind::special;
      }
    } else if ((attr & 0x10) != 0) {  // the MS-DOS directory bit
      dir = true;
    }
  }
  return dir ? Kind::directory : Kind::file;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop moves past what
// was taken and retries on EINTR. Any other failure is thrown as a plain runtime_error, which the
// caller turns into ZipRefused.
void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error(std::strerror(errno));
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

std::string feed_zip_name_problem(std::string_view raw, bool directory) {
  const std::string name = slashes(raw);
  if (name.empty()) return "has no name";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "has control characters in its name";
  // Backslashes are already slashes here, so "C:\kits\a" is caught by its second character and
  // "\\host\a" by its first.
  if (name[0] == '/' || (name.size() >= 2 && name[1] == ':'))
    return "is an absolute path";
  std::vector<std::string> parts = split_on(name, '/');
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a folder's trailing "/"
  // This runs over all parts before the next loop so that "./../a" is reported as climbing out,
  // not merely as an odd path.
  for (const auto& p : parts)
    if (p == "..") return "climbs out of its folder (\"..\")";
  for (const auto& p : parts)
    if (p.empty() || p == ".") return "is not a plain relative path";
  // The two JSON files must sit at the top level and be files. "kits" alone passes only as a
  // folder, while "kits/a" passes either way; a top-level "readme.txt" does not.
  const bool allowed =
      (parts.size() == 1 && !directory && (parts[0] == "catalog.json" || parts[0] == "film_catalog.json")) ||
      (parts[0] == "kits" && (parts.size() > 1 || directory));
  if (!allowed) return "is outside catalog.json, film_catalog.json and kits/";
  return "";
}

std::vector<std::string> _safe_extract_zip(std::string_view bytes, const fs::path& dest,
                                         const std::string& what, const ZipLimits& limits) {
  // The smallest archive is its 22-byte end record.
  if (bytes.size() < 22) unreadable(what, "not a zip archive");
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
  // therefore stay alive until the archive is discarded.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    unreadable(what, why);
  }
  std::unique_ptr<zip_t, ZipClose> z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function and must be freed here.
    zip_source_free(src);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    unreadable(what, why);
  }
  zip_error_fini(&err);

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) unreadable(what, "no entry list");
  // The cap is tested before the entry list is reserved, so a huge count does not cause a huge
  // allocation.
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    throw ZipRefused(fmt::format("{} was refused: it holds more than {} entries. Nothing was changed.",
                                 what, limits.max_entries));

  struct Entry {
    std::string name;  // "/" separators, no trailing "/"
    bool directory;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  const std::string too_big = fmt::format(
      "{} was refused: it unpacks to more than {} MiB. Nothing was changed.", what,
      limits.max_unpacked_bytes >> 20);
  std::uint64_t declared = 0;
  // Every entry is checked before the first byte is written.
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // The stored bytes: an old-style name is shown in its code page, yet a control byte in it
    // is a control byte.
    const char* stored = zip_get_name(z.get(), i, ZIP_FL_ENC_RAW);
    if (stored == nullptr) unreadable(what, zip_strerror(z.get()));
    for (const char* c = stored; *c != '\0'; ++c)
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
        refuse(what, stored, "has control characters in its name");
    const char* raw = zip_get_name(z.get(), i, 0);
    if (raw == nullptr) unreadable(what, zip_strerror(z.get()));
    const std::string name = slashes(raw);
    const Kind kind = entry_kind(z.get(), i, name);
    if (kind == Kind::link) refuse(what, raw, "is a link");
    if (kind == Kind::special) refuse(what, raw, "is not a plain file or folder");
    const bool directory = kind == Kind::directory;
    if (std::string why = feed_zip_name_problem(name, directory); !why.empty())
      refuse(what, raw, why);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), i, 0, &st) != 0) unreadable(what, zip_strerror(z.get()));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
      refuse(what, raw, "is encrypted");
    // An entry without a stored size counts as 0, and the second pass then refuses it as soon as
    // it yields a byte.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    // Compares with the room left instead of adding first, because declared + size could wrap
    // around for a huge size. With a limit of 256 MiB and 200 MiB already declared, anything over
    // 56 MiB is refused.
    if (size > limits.max_unpacked_bytes - std::min(declared, limits.max_unpacked_bytes))
      throw ZipRefused(too_big);
    declared += size;
    std::string clean = name;
    while (!clean.empty() && clean.back() == '/') clean.pop_back();
    // Folders are recorded too: position i here must remain archive index i, which the second pass
    // uses to open the entry.
    entries.push_back(Entry{clean, directory, size});
  }

  std::vector<std::string> written;
  std::uint64_t total = 0;
  std::vector<char> buf(64 * 1024);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The names were checked above; this also keeps out a folder that is a link.
    std::optional<fs::path> inside = contained_path(dest, e.name);
    if (!inside) refuse(what, e.name, "leads out of its folder");
    const fs::path target = *inside;
    std::error_code ec;
    if (e.directory) {
      fs::create_directories(target, ec);
      if (ec) unreadable(what, e.name + ": " + ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) unreadable(what, e.name + ": " + ec.message());
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(z.get(), i, 0));
    if (!in) unreadable(what, e.name + ": " + zip_strerror(z.get()));
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so data is
    // not written through it.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) unreadable(what, e.name + ": " + std::strerror(errno));
    std::uint64_t got = 0;
    try {
      for (;;) {
        zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
        if (n < 0) unreadable(what, e.name + ": " + zip_file_strerror(in.get()));
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
        total += static_cast<std::uint64_t>(n);
        // A header that understates the size is not believed.
        if (total > limits.max_unpacked_bytes) throw ZipRefused(too_big);
        // Both size tests come before write_all, so an excess chunk never reaches the disk. An
        // entry declaring 10 bytes that inflates to gigabytes stops at its first chunk, at most 64
        // KiB in memory.
        if (got > e.size) unreadable(what, e.name + ": larger than its header says");
        write_all(fd, buf.data(), static_cast<size_t>(n));
      }
    } catch (const ZipRefused&) {
      ::close(fd);
      // ZipRefused is itself a runtime_error, so it needs its own handler ahead of the general
      // one, which would wrap the finished message in a second one.
      throw;
    } catch (const std::exception& ex) {
      ::close(fd);
      unreadable(what, e.name + ": " + ex.what());
    }
    // close can report a write error that was delayed until now, so its result counts as part of
    // the write.
    if (::close(fd) != 0) unreadable(what, e.name + ": " + std::strerror(errno));
    if (got != e.size) unreadable(what, e.name + ": shorter than its header says");
    written.push_back(e.name);
  }
  return written;
}

}  // namespace vm
