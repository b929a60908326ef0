/*
 * Finds, checks and stores the logo for the shop's documents, and gathers the shop's name,
 * contacts and accent colour from the settings. Image files are recognised by their bytes and kept
 * in a cache under the state lock, then turned into data URLs so a document carries its picture
 * inside itself. An uploaded logo passes through decode_logo_data_url before it reaches the disk.
 * If the shop has no usable logo, the built-in mark and its accent colour are used, and has_logo
 * tells the two cases apart.
 */
#include "invoices/branding.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <map>
#include <system_error>
#include <vector>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace vm {
namespace {

// The order is the priority: if logo.png and logo.gif both hold data, logo.png is used.
constexpr std::array<const char*, 5> LOGO_NAMES = {"logo.png", "logo.jpg", "logo.jpeg", "logo.webp",
                                                   "logo.gif"};
constexpr std::array<const char*, 3> MARK_NAMES = {
    "Vellumark-Corvanta-icon-512.png", "Vellumark-Corvanta-icon-1024.png", "vellumark.ico"};

constexpr const char* LOGO_TYPE_MESSAGE = "Use a PNG, JPEG, WebP, or GIF logo.";

// Data URLs of image files, kept while the file's size and modification time stay the same:
// every record save renders a document, and a logo is up to 700 KB of base64.
struct CachedImage {
  std::uintmax_t size = 0;
  fs::file_time_type mtime;
  // Empty for a file that was refused, so an oversized or unknown file is remembered too and not
  // read again until it changes.
  std::optional<ImageFile> image;
};
struct BrandingCache {
  std::map<std::string, CachedImage> files;
};
StateSlot<BrandingCache> g_cache;

bool has_prefix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Gives -1 for anything that is not a hex digit, which _hex_color uses as its validity test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The image at `p` when it is a non-empty regular file of at most `max_bytes` whose bytes are
// an accepted type; nullopt otherwise. Cached by size and modification time.
std::optional<ImageFile> cached_image(const StateLock& lock, const fs::path& p, size_t max_bytes,
                                      bool allow_ico) {
  // The error_code forms report a file that vanishes or cannot be examined as an error value, so
  // it ends as "no image" and not as an exception.
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::uintmax_t size = fs::file_size(p, ec);
  if (ec || size == 0) return std::nullopt;
  fs::file_time_type mtime = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto& files = g_cache.get(lock).files;
  auto it = files.find(p.string());
  // Both size and time must match. A changed file falls through, is read again and replaces its
  // entry below.
  if (it != files.end() && it->second.size == size && it->second.mtime == mtime)
    return it->second.image;
  std::optional<ImageFile> image;
  // A file over the limit is not read at all, but it still gets an entry without an image.
  if (size <= max_bytes) {
    auto bytes = read_file(p);
    if (bytes && !bytes->empty()) {
      if (auto type = sniff_image(*bytes, allow_ico)) image = ImageFile{p, type->mime, *bytes};
    }
  }
  files[p.string()] = CachedImage{size, mtime, image};
  return image;
}

std::string data_url(const std::optional<ImageFile>& img) {
  if (!img) return "";
  return "data:" + img->mime + ";base64," + base64_encode(img->bytes);
}

// Standard base64 read leniently: characters outside the alphabet are skipped.
std::optional<std::string> lenient_base64(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (alpha) kept += c;
  }
  // Padding signs were skipped as well, so only the count of letters can be judged. Four
  // characters make three bytes; a single one left over holds 6 bits, less than a byte, so 5 or 9
  // characters cannot be valid.
  if (kept.empty() || kept.size() % 4 == 1) return std::nullopt;
  std::string out = base64_decode(kept);
  if (out.empty()) return std::nullopt;
  return out;
}

// Lists the places to look for the built-in mark, best first: the program's root and its assets,
// then the folders around the executable. Folders that do not exist may be listed, as the reader
// tests each file.
std::vector<fs::path> mark_folders() {
  std::vector<fs::path> folders;
  const fs::path& root = paths().root;
  if (!root.empty()) {
    folders.push_back(root);
    folders.push_back(root / "assets");
  }
  // The packaged program keeps its resources beside the executable.
  std::array<char, 4096> buf{};
  // readlink adds no terminating zero, so the path is built from the returned length. On failure n
  // is -1 and these folders are left out.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) {
    fs::path exe_dir = fs::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
    folders.push_back(exe_dir / "assets");
    folders.push_back(exe_dir / "_internal" / "assets");
    folders.push_back(exe_dir);
  }
  return folders;
}

std::string text_of(const Json& obj, const char* key) { return trim(as_text(member(obj, key))); }

// A request flag: JSON true, a non-zero number, or "1", "true", "yes" in any letter case.
bool flag(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) {
    std::string t = lower(trim(v.get<std::string>()));
    return t == "1" || t == "true" || t == "yes";
  }
  return false;
}

}  // namespace

// Accepts "#rrggbb" and the short "#rgb", and gives lower case with six digits: "#1AF" doubles
// each digit to "#11aaff". Anything else, such as "red" or an empty text, gives the fallback.
std::string _hex_color(std::string_view value, std::string_view fallback) {
  std::string_view t = trim_view(value);
  auto all_hex = [&](size_t from) {
    for (size_t i = from; i < t.size(); ++i)
      if (hex_value(t[i]) < 0) return false;
    return true;
  };
  if (t.size() == 7 && t[0] == '#' && all_hex(1)) return lower(t);
  if (t.size() == 4 && t[0] == '#' && all_hex(1)) {
    std::string out = "#";
    for (size_t i = 1; i < 4; ++i) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
      out += c;
      out += c;
    }
    return out;
  }
  return std::string(fallback);
}

// Chooses dark or white text for a coloured background by its weighted brightness from 0 to 1.
// "#ffcc00" comes to about 0.77 and gets dark text; "#0066cc" comes to about 0.33 and gets white.
// The colour is normalised first because the red, green and blue digits are read at fixed
// positions 1, 3 and 5.
std::string _accent_ink(std::string_view colour) {
  std::string c = _hex_color(colour);
  auto byte = [&](size_t i) { return hex_value(c[i]) * 16 + hex_value(c[i + 1]); };
  double lum = (0.299 * byte(1) + 0.587 * byte(3) + 0.114 * byte(5)) / 255.0;
  return lum > 0.62 ? "#111111" : "#ffffff";
}

std::optional<ImageType> sniff_image(std::string_view b, bool allow_ico) {
  if (has_prefix(b, "\x89PNG\r\n\x1a\n")) return ImageType{".png", "image/png"};
  if (has_prefix(b, "\xff\xd8\xff")) return ImageType{".jpg", "image/jpeg"};
  if (has_prefix(b, "GIF87a") || has_prefix(b, "GIF89a")) return ImageType{".gif", "image/gif"};
  // RIFF is a container shared with other formats, such as WAV sound, so the name at byte 8 has to
  // be checked too.
  if (b.size() >= 12 && has_prefix(b, "RIFF") && b.substr(8, 4) == "WEBP")
    return ImageType{".webp", "image/webp"};
  // The pattern contains zero bytes, so its length is given explicitly; as a plain C string it
  // would end at once and match everything.
  if (allow_ico && b.size() >= 6 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4))
    return ImageType{".ico", "image/x-icon"};
  return std::nullopt;
}

fs::path BRAND_DIR() { return data_file("shop_branding"); }

std::optional<ImageFile> read_invoice_logo(const StateLock& lock) {
  for (const char* name : LOGO_NAMES) {
    fs::path p = BRAND_DIR() / name;
    std::error_code ec;
    if (!fs::exists(p, ec) || fs::file_size(p, ec) == 0) continue;
    // The first non-empty file decides; one whose bytes are no accepted image gives no logo.
    return cached_image(lock, p, LOGO_MAX_BYTES, false);
  }
  return std::nullopt;
}

std::optional<fs::path> invoice_logo_path(const StateLock& lock) {
  auto img = read_invoice_logo(lock);
  if (!img) return std::nullopt;
  return img->path;
}

std::string invoice_logo_data_url(const StateLock& lock) {
  return data_url(read_invoice_logo(lock));
}

// Checks an uploaded logo step by step and gives the image with the path it belongs at, but writes
// nothing. The size limits apply to the decoded bytes, not to the longer base64 text.
ImageFile decode_logo_data_url(std::string_view raw) {
  std::string_view text = trim_view(raw);
  if (!starts_with_icase(text, "data:image/")) throw UserError("Logo must be an image.");
  size_t comma = text.find(',');
  std::string_view header = comma == std::string_view::npos ? text : text.substr(0, comma);
  std::string_view data =
      comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  if (trim_view(data).empty()) throw UserError("Logo data is empty.");
  std::string h = lower(header);
  std::string ext;
  // Only the part before the comma is searched. Both spellings of JPEG lead to ".jpg", the
  // extension sniff_image gives, so the comparison further down can match.
  if (h.find("png") != std::string::npos)
    ext = ".png";
  else if (h.find("jpeg") != std::string::npos || h.find("jpg") != std::string::npos)
    ext = ".jpg";
  else if (h.find("webp") != std::string::npos)
    ext = ".webp";
  else if (h.find("gif") != std::string::npos)
    ext = ".gif";
  else
    throw UserError(LOGO_TYPE_MESSAGE);
  std::optional<std::string> bytes = lenient_base64(data);
  if (!bytes) throw UserError("Could not read logo image.");
  if (bytes->size() < LOGO_MIN_BYTES) throw UserError("Logo file is too small.");
  if (bytes->size() > LOGO_MAX_BYTES) throw UserError("Logo is too large (keep under ~700 KB).");
  // The bytes must be the image the header names: a file that only claims to be a PNG (an SVG
  // or HTML page with script, say) is never stored or served.
  std::optional<ImageType> real = sniff_image(*bytes);
  if (!real || real->ext != ext) throw UserError(LOGO_TYPE_MESSAGE);
  return ImageFile{BRAND_DIR() / ("logo" + ext), real->mime, std::move(*bytes)};
}

// Removes every file whose name starts with "logo.", whatever its extension. A missing folder or a
// file that cannot be removed is passed over. The whole cache is emptied, so the built-in mark is
// simply read again when next needed.
void clear_invoice_logo(const StateLock& lock) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(BRAND_DIR(), ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind("logo.", 0) != 0) continue;
    std::error_code rm;
    fs::remove(e.path(), rm);
  }
  g_cache.get(lock).files.clear();
}

fs::path save_invoice_logo_data_url(const StateLock& lock, std::string_view data_url_text) {
  // Decoding comes before the clearing, so a refused upload throws while the old logo is still in
  // place.
  ImageFile img = decode_logo_data_url(data_url_text);
  std::error_code ec;
  fs::create_directories(BRAND_DIR(), ec);
  // The new file may have another extension and would not overwrite the old one: a leftover
  // logo.png would be picked ahead of a new logo.gif.
  clear_invoice_logo(lock);
  atomic_write(img.path, img.bytes);
  return img.path;
}

std::optional<ImageFile> read_corvanta_logo(const StateLock& lock) {
  for (const fs::path& folder : mark_folders()) {
    for (const char* name : MARK_NAMES) {
      fs::path p = folder / name;
      std::error_code ec;
      if (!fs::exists(p, ec) || fs::file_size(p, ec) == 0) continue;
      // Unlike the shop's logo, a file that is no usable image does not end the search; the next
      // name or folder is tried.
      if (auto img = cached_image(lock, p, MARK_MAX_BYTES, true)) return img;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> corvanta_logo_path(const StateLock& lock) {
  auto img = read_corvanta_logo(lock);
  if (!img) return std::nullopt;
  return img->path;
}

std::string corvanta_logo_data_url(const StateLock& lock) {
  return data_url(read_corvanta_logo(lock));
}

// Gives the URL back unchanged only if it starts with one of these exact prefixes and the rest is
// base64 characters. One quote, space or angle bracket in it yields an empty text, so such
// characters cannot reach a document through it.
std::string safe_image_data_url(std::string_view url) {
  static constexpr std::array<std::string_view, 5> PREFIXES = {
      "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,",
      "data:image/gif;base64,", "data:image/x-icon;base64,"};
  for (std::string_view p : PREFIXES) {
    if (!has_prefix(url, p)) continue;
    std::string_view data = url.substr(p.size());
    if (data.empty()) return "";
    for (char c : data) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '+' || c == '/' || c == '=';
      if (!ok) return "";
    }
    return std::string(url);
  }
  return "";
}

std::string invoice_display_logo_data_url(const StateLock& lock) {
  std::string shop = invoice_logo_data_url(lock);
  return shop.empty() ? corvanta_logo_data_url(lock) : shop;
}

// Name and accent appear under two keys each, as apply_invoice_branding_payload accepts them under
// both. The logo flags and the brand mode all follow from has_logo, so they cannot disagree.
Json InvoiceBranding::to_json() const {
  return Json{{"shop_name", shop_name},           {"business_name", shop_name},
              {"shop_address", shop_address},     {"shop_phone", shop_phone},
              {"shop_email", shop_email},         {"shop_website", shop_website},
              {"invoice_footer", invoice_footer}, {"invoice_accent", accent},
              {"accent_color", accent},           {"has_logo", has_logo},
              {"using_corvanta_logo", !has_logo}, {"brand_mode", has_logo ? "shop" : "corvanta"},
              {"logo_data_url", logo_data_url}};
}

Json InvoiceBranding::view_fields() const {
  return Json{{"business_name", shop_name},
              {"accent_color", accent},
              {"has_logo", has_logo},
              {"using_corvanta_logo", !has_logo},
              {"brand_mode", has_logo ? "shop" : "corvanta"},
              {"logo_data_url", logo_data_url}};
}

// Works from its arguments alone and needs no lock. The name is the first non-empty of shop name,
// mail sender name and location, so a shop that only set up its mail still gets its own name on
// documents.
InvoiceBranding invoice_branding(const Json& s, bool has_logo, std::string logo_data_url) {
  InvoiceBranding b;
  b.shop_name = text_of(s, "shop_name");
  if (b.shop_name.empty()) b.shop_name = text_of(s, "smtp_from_name");
  if (b.shop_name.empty()) b.shop_name = text_of(s, "shop_location");
  if (b.shop_name.empty()) b.shop_name = "Vellumark";
  b.shop_address = text_of(s, "shop_address");
  b.shop_phone = text_of(s, "shop_phone");
  b.shop_email = text_of(s, "shop_email");
  if (b.shop_email.empty()) b.shop_email = text_of(s, "smtp_from_email");
  b.shop_website = text_of(s, "shop_website");
  b.invoice_footer = text_of(s, "invoice_footer");
  // Without a logo of its own the shop's documents carry the maker's colours and mark.
  b.accent = has_logo ? _hex_color(as_text(member(s, "invoice_accent"))) : CORVANTA_ACCENT;
  b.has_logo = has_logo;
  b.logo_data_url = std::move(logo_data_url);
  return b;
}

InvoiceBranding invoice_branding(const StateLock& lock, const Json& settings) {
  std::string shop_logo = invoice_logo_data_url(lock);
  bool has_logo = !shop_logo.empty();
  // has_logo speaks of the shop's own logo only; it stays false when the built-in mark fills
  // logo_data_url. The mark is looked for only in that case.
  return invoice_branding(settings, has_logo, has_logo ? shop_logo : corvanta_logo_data_url(lock));
}

InvoiceBranding invoice_branding(const StateLock& lock) {
  return invoice_branding(lock, shop_settings(lock).doc());
}

// Copies the branding keys a request holds into the record and carries out its logo orders. Keys
// that were not sent leave the record alone, while a sent empty text clears the field.
void apply_invoice_branding_payload(const StateLock& lock, Json& record, const Json& body) {
  if (!body.is_object()) return;
  Json b = body;
  // The second name counts only when the main one is absent, so the main one wins if both come.
  // The change is made on the copy `b`, not on the caller's body.
  if (b.contains("business_name") && !b.contains("shop_name")) b["shop_name"] = b["business_name"];
  if (b.contains("accent_color") && !b.contains("invoice_accent"))
    b["invoice_accent"] = b["accent_color"];
  for (const char* k :
       {"shop_name", "shop_address", "shop_phone", "shop_email", "shop_website", "invoice_footer"})
    if (b.contains(k)) record[k] = trim(as_text(b[k]));
  if (b.contains("invoice_accent"))
    record["invoice_accent"] = _hex_color(as_text(b["invoice_accent"]));
  // Clearing runs before storing, so a request that asks for both ends with the new logo.
  if (flag(member(b, "invoice_logo_clear"))) clear_invoice_logo(lock);
  const Json& logo = member(b, "invoice_logo");
  // A logo value that is not an image data URL, such as an empty text, is passed over and the
  // stored logo stays.
  if (logo.is_string() && starts_with_icase(trim(logo.get<std::string>()), "data:image/"))
    save_invoice_logo_data_url(lock, logo.get<std::string>());
}

}  // namespace vm
