#pragma once
// Reads one pattern piece (an SVG file) into its cutting geometry: polylines in inches, curves
// flattened, transforms applied, shifted so the smallest x and y are 0. Pure: no state, no
// settings; safe to call from any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// At most this many points are built for one file; a file that needs more fails with
/// "Pattern geometry is too large." (real pattern pieces hold a few thousand).
inline constexpr std::size_t SVG_MAX_POINTS = 4'000'000;

/// The user box of the root element, in user units (the viewBox, or 0 0 96·width 96·height).
struct UserBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

/// How the root element states its size, and the scale the reader derived from it.
struct SvgSizing {
  std::optional<std::string> width;       ///< the root's `width` text as written, or missing
  std::optional<std::string> height;      ///< the root's `height` text as written, or missing
  std::optional<std::string> width_unit;  ///< svg_length_unit(width): "", "mm", "%", ... or missing
  std::optional<std::string> height_unit;
  std::optional<double> width_in;   ///< svg_length_to_inches(width)
  std::optional<double> height_in;  ///< svg_length_to_inches(height)
  bool has_viewbox = false;          ///< `viewBox` holds exactly four numbers
  /// Both units are among cm, in, mm, pc, pt, px.
  bool physical_units_explicit = false;
  UserBox box;                  ///< user box used for the conversion, user units
  double scale_x = 1.0 / 96.0;  ///< inches per user unit along x
  double scale_y = 1.0 / 96.0;  ///< inches per user unit along y
};

/// A read pattern piece.
struct SvgPattern {
  Polylines segments;  ///< inches, document order, smallest x and y exactly 0, all finite
  SvgSizing sizing;
};

/// Reads a pattern file. Throws XmlError (the XML parser's message, as "Start-end tags
/// mismatch") when the file is not well-formed XML; CutterError with the reader's message when
/// the file cannot be read ("File was not found"), "Selected file is not an SVG." when the root
/// is not `svg`, "No supported cut geometry found." when nothing drawable remains, and
/// TooLargeError ("Pattern geometry is too large.") past SVG_MAX_POINTS points or when the
/// drawing spans more than a double holds.
SvgPattern parse_svg(const std::filesystem::path& path);

/// parse_svg over the text of a file (any encoding the XML parser detects).
SvgPattern parse_svg_text(std::string_view text);

/// Only the sizing of the root element (whatever its name); fails only when the file cannot be
/// read or is not well-formed XML.
SvgSizing read_svg_sizing(const std::filesystem::path& path);
SvgSizing read_svg_sizing_text(std::string_view text);

}  // namespace vm::cutter
