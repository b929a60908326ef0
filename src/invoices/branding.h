// The shop identity printed on every customer document: name, contact lines, accent colour,
// footer and logo. The logo is one file in OUTPUT/shop_branding; without it documents show the
// maker's mark and accent. Functions that take the lock holder read or write the logo file or
// the settings (requires the state lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// The maker's accent colour, also the fallback of every colour reading.
inline constexpr const char* CORVANTA_ACCENT = "#fd6c02";
// Largest logo upload, bytes (decoded), and smallest.
inline constexpr size_t LOGO_MAX_BYTES = 700000;
inline constexpr size_t LOGO_MIN_BYTES = 32;
// A maker's mark file larger than this is not used, bytes.
inline constexpr size_t MARK_MAX_BYTES = 450000;

// "#" with six hex digits (lower-cased) or three (each doubled); anything else gives `fallback`.
std::string _hex_color(std::string_view value, std::string_view fallback = CORVANTA_ACCENT);
// "#111111" on a light colour (luminance above 0.62), else "#ffffff".
std::string _accent_ink(std::string_view colour);

// An image type recognised from the file's first bytes.
struct ImageType {
  std::string ext;   // ".png", ".jpg", ".webp", ".gif", ".ico"
  std::string mime;  // "image/png", ...
};
// PNG, JPEG, WebP and GIF by their signatures; ICO only with `allow_ico` (the maker's mark).
// Anything else (SVG, HTML, text) is no image.
std::optional<ImageType> sniff_image(std::string_view bytes, bool allow_ico = false);

// OUTPUT/shop_branding.
std::filesystem::path BRAND_DIR();

// An image file read whole, with the type its bytes show.
struct ImageFile {
  std::filesystem::path path;
  std::string mime;
  std::string bytes;
};

// The shop logo: logo.png, logo.jpg, logo.jpeg, logo.webp, logo.gif tried in this order, the
// first non-empty file whose bytes are one of the accepted image types.
std::optional<ImageFile> read_invoice_logo(const StateLock&);
std::optional<std::filesystem::path> invoice_logo_path(const StateLock&);
// "data:<type>;base64,<bytes>" of the shop logo, or "".
std::string invoice_logo_data_url(const StateLock&);

// Stores a logo sent as a data URL (PNG, JPEG, WebP or GIF whose bytes are that type, 32 bytes
// to 700 KB) as the only logo.* file; returns its path. Throws UserError with the refusal.
std::filesystem::path save_invoice_logo_data_url(const StateLock&, std::string_view data_url);
// The decoded and checked bytes of a logo data URL, for a preview that stores nothing.
ImageFile decode_logo_data_url(std::string_view data_url);
// Removes every logo.* file (failures ignored).
void clear_invoice_logo(const StateLock&);

// The maker's mark beside the program (resource folder, its assets, the executable's folders).
std::optional<ImageFile> read_corvanta_logo(const StateLock&);
std::optional<std::filesystem::path> corvanta_logo_path(const StateLock&);
std::string corvanta_logo_data_url(const StateLock&);
// `url` when it is a base64 data URL of one of the image types above (nothing else may sit in
// a document's image source), else "".
std::string safe_image_data_url(std::string_view url);

// The shop logo's data URL, else the maker's mark's, else "".
std::string invoice_display_logo_data_url(const StateLock&);

// The shop identity as documents print it.
struct InvoiceBranding {
  std::string shop_name;  // also `business_name`
  std::string shop_address, shop_phone, shop_email, shop_website, invoice_footer;
  std::string accent;  // `invoice_accent` and `accent_color`
  bool has_logo = false;
  std::string logo_data_url;  // the display logo (shop logo, else the maker's mark), or ""

  Json to_json() const;
  // The fields the settings' public view gains: those that are no stored setting's key
  // (business_name, accent_color, has_logo, using_corvanta_logo, brand_mode, logo_data_url).
  // The stored shop_name, shop_email and invoice_accent stay as they are in the view, so a form
  // filled from it saves what the shop typed, not the fallbacks the documents print.
  Json view_fields() const;
};

// The branding of a settings record given whether a shop logo exists and the display logo.
InvoiceBranding invoice_branding(const Json& settings, bool has_logo, std::string logo_data_url);
// The branding of the current settings and logo files.
InvoiceBranding invoice_branding(const StateLock&);
// The branding of a settings record (one being saved, say) with the current logo files.
InvoiceBranding invoice_branding(const StateLock&, const Json& settings);

// The branding keys of a settings save: `business_name` stands for `shop_name`, `accent_color`
// for `invoice_accent` (when that is absent); texts trimmed; the accent through _hex_color;
// `invoice_logo_clear` removes the logo, then an `invoice_logo` data URL stores a new one.
// Changes `record` (the settings record being saved) and the logo file; throws UserError for a
// refused logo (the record keeps the changes made before).
void apply_invoice_branding_payload(const StateLock&, Json& record, const Json& body);

}  // namespace vm
