#include "cutter_core/svg_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cutter_core/errors.h"
#include "cutter_core/numbers.h"
#include "cutter_core/path_data.h"
#include "cutter_core/transform.h"

namespace vm::cutter {
namespace {

constexpr double SAME_POINT_IN = 1e-10;
constexpr int ELLIPSE_STEPS = 128;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The element's name without a namespace prefix, lower-cased.
std::string local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return lower(name);
}

std::optional<std::string_view> attr(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

bool is_physical_unit(const std::optional<std::string>& unit) {
  if (!unit) return false;
  return *unit == "cm" || *unit == "in" || *unit == "mm" || *unit == "pc" || *unit == "pt" ||
         *unit == "px";
}

SvgSizing sizing_of(const pugi::xml_node& root) {
  SvgSizing s;
  const auto width = attr(root, "width");
  const auto height = attr(root, "height");
  if (width) s.width = std::string(*width);
  if (height) s.height = std::string(*height);
  s.width_unit = svg_length_unit(width);
  s.height_unit = svg_length_unit(height);
  s.width_in = svg_length_to_inches(width);
  s.height_in = svg_length_to_inches(height);
  s.physical_units_explicit = is_physical_unit(s.width_unit) && is_physical_unit(s.height_unit);

  const auto viewbox = attr(root, "viewBox");
  const std::vector<double> vb = viewbox ? numbers(*viewbox) : std::vector<double>{};
  s.has_viewbox = vb.size() == 4;
  if (s.has_viewbox) {
    s.box = UserBox{vb[0], vb[1], vb[2], vb[3]};
  } else {
    const double w = s.width_in && *s.width_in != 0.0 ? *s.width_in : 1.0;
    const double h = s.height_in && *s.height_in != 0.0 ? *s.height_in : 1.0;
    s.box = UserBox{0.0, 0.0, 96.0 * w, 96.0 * h};
  }
  // The two scales are independent: a width/height ratio unlike the viewBox's stretches.
  // A zero width or height counts as missing here as it does for the user box: a scale of 0
  // would flatten the whole drawing onto one line (and, without a viewBox, one user unit must
  // stay 1/96 in whatever the width says).
  s.scale_x = s.width_in && *s.width_in != 0.0 && s.box.width != 0.0 ? *s.width_in / s.box.width
                                                                      : 1.0 / 96.0;
  s.scale_y = s.height_in && *s.height_in != 0.0 && s.box.height != 0.0
                  ? *s.height_in / s.box.height
                  : 1.0 / 96.0;
  return s;
}

bool blank_text(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// An element naming the same attribute twice.
bool has_duplicate_attribute(const pugi::xml_node& node) {
  std::vector<std::string_view> names;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    names.emplace_back(a.name());
  }
  if (names.size() < 2) return false;
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// The parse options: the XML parser's defaults, but references are left as written (they are
// checked and decoded below, where a fault can be seen), top-level text is kept (so that text
// beside the root can be refused) and the DOCTYPE is kept (for the entities it declares).
constexpr unsigned PARSE_OPTIONS =
    (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment | pugi::parse_doctype;

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The names of the general entities the internal DTD subset declares (parameter entities,
// "<!ENTITY % name", are not referenced from content and are skipped).
std::vector<std::string> declared_entities(std::string_view doctype) {
  std::vector<std::string> names;
  constexpr std::string_view KEY = "<!ENTITY";
  for (std::size_t at = doctype.find(KEY); at != std::string_view::npos;
       at = doctype.find(KEY, at + 1)) {
    std::size_t i = at + KEY.size();
    const std::size_t blanks = doctype.find_first_not_of(" \t\r\n", i);
    if (blanks == i || blanks == std::string_view::npos || doctype[blanks] == '%') continue;
    i = blanks;
    const std::size_t start = i;
    while (i < doctype.size() && is_name_char(static_cast<unsigned char>(doctype[i]))) ++i;
    if (i > start) names.emplace_back(doctype.substr(start, i - start));
  }
  return names;
}

// Checks the references of one text as the XML parser left it: every "&" must begin a
// character reference to a character XML allows, one of the five predefined entities or an
// entity the file declares. When `decoded` is given it receives the text with the character
// references and the predefined entities replaced, exactly as the parser would have done.
// A declared entity is never expanded: its reference stays as written. (Expanding it would let
// a few hundred bytes of nested declarations grow into gigabytes.)
void check_references(std::string_view text, const std::vector<std::string>& declared,
                      std::ptrdiff_t offset, std::string* decoded) {
  std::size_t done = 0;
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos;
       amp = text.find('&', done)) {
    if (decoded) decoded->append(text.substr(done, amp - done));
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) throw XmlError("Malformed entity reference", offset);
    const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
    done = semi + 1;
    if (!ref.empty() && ref[0] == '#') {
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) throw XmlError("Malformed entity reference", offset);
      std::uint32_t code = 0;
      for (const char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) throw XmlError("Malformed entity reference", offset);
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        if (code > 0x10FFFF) throw XmlError("Reference to an invalid character", offset);
      }
      if (!is_xml_char(code)) throw XmlError("Reference to an invalid character", offset);
      if (decoded) append_utf8(*decoded, code);
      continue;
    }
    if (ref.empty() || !is_name_start(static_cast<unsigned char>(ref[0])) ||
        !std::all_of(ref.begin(), ref.end(),
                     [](char c) { return is_name_char(static_cast<unsigned char>(c)); })) {
      throw XmlError("Malformed entity reference", offset);
    }
    static constexpr std::pair<std::string_view, char> PREDEFINED[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto* found = std::find_if(std::begin(PREDEFINED), std::end(PREDEFINED),
                                     [&](const auto& p) { return p.first == ref; });
    if (found != std::end(PREDEFINED)) {
      if (decoded) *decoded += found->second;
    } else if (std::find(declared.begin(), declared.end(), ref) != declared.end()) {
      if (decoded) decoded->append(text.substr(amp, semi + 1 - amp));
    } else {
      throw XmlError("Undefined entity reference", offset);
    }
  }
  if (decoded) decoded->append(text.substr(done));
}

// The XML parser lets several faults of well-formedness through silently; each fails the file
// as malformed XML here: content beside the document element (a second element, text, CDATA, a
// DOCTYPE after it), as in two files run together; an attribute given twice on one element
// (which value counts would be a guess); a raw "<" in an attribute value; an "&" that is no
// reference, or names an entity nobody declared. Attribute values get their references
// decoded in place. Walks without recursion.
void check_well_formed(pugi::xml_document& doc) {
  bool seen_root = false;
  bool seen_doctype = false;
  std::vector<std::string> declared;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    const bool junk =
        (n.type() == pugi::node_element && seen_root) ||
        (n.type() == pugi::node_doctype && (seen_root || seen_doctype)) ||
        ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && !blank_text(n.value()));
    if (junk) throw XmlError("Junk outside the document element", n.offset_debug());
    if (n.type() == pugi::node_element) seen_root = true;
    if (n.type() == pugi::node_doctype) {
      seen_doctype = true;
      declared = declared_entities(n.value());
    }
  }
  pugi::xml_node node = doc.document_element();
  const pugi::xml_node root = node;
  std::string decoded;
  while (node) {
    if (node.type() == pugi::node_element) {
      if (has_duplicate_attribute(node)) throw XmlError("Duplicate attribute", node.offset_debug());
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view value = a.value();
        if (value.find('<') != std::string_view::npos) {
          throw XmlError("Error parsing element attribute", node.offset_debug());
        }
        if (value.find('&') == std::string_view::npos) continue;
        decoded.clear();
        check_references(value, declared, node.offset_debug(), &decoded);
        a.set_value(decoded.c_str());
      }
    } else if (node.type() == pugi::node_pcdata) {
      check_references(node.value(), declared, node.offset_debug(), nullptr);
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    node = node && node != root ? node.next_sibling() : pugi::xml_node();
  }
}

// A file without any element: the parser's own error, which only its default mode gives.
template <typename Load>
void require_document_element(const pugi::xml_document& doc, Load reload) {
  if (doc.document_element()) return;
  pugi::xml_document plain;
  const pugi::xml_parse_result r = reload(plain);
  throw XmlError(r ? "No document element found" : r.description(), r ? 0 : r.offset);
}

pugi::xml_document load_text(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), PARSE_OPTIONS, pugi::encoding_auto);
  if (!r) throw XmlError(r.description(), r.offset);
  require_document_element(doc, [&](pugi::xml_document& d) {
    return d.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  });
  check_well_formed(doc);
  return doc;
}

pugi::xml_document load_file(const std::filesystem::path& path) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_file(path.c_str(), PARSE_OPTIONS, pugi::encoding_auto);
  if (r.status == pugi::status_file_not_found || r.status == pugi::status_io_error ||
      r.status == pugi::status_out_of_memory) {
    throw CutterError(r.description());  // the file could not be read at all
  }
  if (!r) throw XmlError(r.description(), r.offset);
  require_document_element(doc, [&](pugi::xml_document& d) {
    return d.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
  });
  check_well_formed(doc);
  return doc;
}

// An element attribute that must be a plain number; a missing one counts `missing`.
// Throws when present but not a plain number (the element then draws nothing).
double plain_attr(const pugi::xml_node& node, const char* name, double missing = 0.0) {
  const auto text = attr(node, name);
  if (!text) return missing;
  const std::optional<double> v = plain_number(*text);
  if (!v) throw CutterError("Unreadable number.");
  return *v;
}

// Builds the geometry of each element, maps it to inches and collects it.
class Reader {
 public:
  explicit Reader(const SvgSizing& sizing) : sizing_(sizing) {}

  void walk(const pugi::xml_node& root) {
    // Depth-first in document order without recursion (a hostile file may nest elements
    // arbitrarily deep): `matrices` holds the matrix of each ancestor of the current element.
    std::vector<Matrix> matrices;
    pugi::xml_node node = root;
    while (true) {
      const Matrix parent = matrices.empty() ? Matrix{} : matrices.back();
      const auto transform = attr(node, "transform");
      const Matrix m = transform ? compose(parent, parse_transform(*transform)) : parent;
      draw(node, m);
      const pugi::xml_node child = first_element_child(node);
      if (child) {
        matrices.push_back(m);
        node = child;
        continue;
      }
      // Climb until an ancestor (or the node itself) has a next element sibling.
      while (node != root) {
        const pugi::xml_node sibling = next_element_sibling(node);
        if (sibling) {
          node = sibling;
          break;
        }
        node = node.parent();
        matrices.pop_back();
      }
      if (node == root) return;
    }
  }

  Polylines take() { return std::move(out_); }

 private:
  static pugi::xml_node first_element_child(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) return c;
    }
    return {};
  }

  static pugi::xml_node next_element_sibling(const pugi::xml_node& n) {
    for (pugi::xml_node c = n.next_sibling(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) return c;
    }
    return {};
  }

  Point to_inches(const Matrix& m, Point p) const {
    const Point q = apply(m, p);
    return Point{(q.x - sizing_.box.x) * sizing_.scale_x, (q.y - sizing_.box.y) * sizing_.scale_y};
  }

  void spend(std::size_t n) {
    if (n > SVG_MAX_POINTS - points_) throw TooLargeError();
    points_ += n;
  }

  Polyline convert(const Matrix& m, const std::vector<Point>& pts) const {
    Polyline line;
    line.reserve(pts.size());
    for (const Point& p : pts) line.push_back(to_inches(m, p));
    return line;
  }

  void draw(const pugi::xml_node& node, const Matrix& m) {
    Polylines built;
    try {
      built = build(node, m);
    } catch (const TooLargeError&) {
      throw;
    } catch (const CutterError&) {
      return;  // a faulty element is dropped; its children are still walked
    }
    for (Polyline& line : built) out_.push_back(std::move(line));
  }

  std::vector<Point> ellipse_points(double cx, double cy, double rx, double ry) {
    spend(ELLIPSE_STEPS + 1);
    std::vector<Point> pts;
    pts.reserve(ELLIPSE_STEPS + 1);
    for (int i = 0; i <= ELLIPSE_STEPS; ++i) {
      const double a = 2.0 * std::numbers::pi * i / ELLIPSE_STEPS;
      pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return pts;
  }

  Polylines build(const pugi::xml_node& node, const Matrix& m) {
    const std::string tag = local_name(node);
    Polylines result;
    if (tag == "path") {
      const auto d = attr(node, "d");
      if (!d || d->empty()) return result;
      Polylines lines = parse_path_d(*d, SVG_MAX_POINTS - points_);
      for (const Polyline& line : lines) {
        points_ += line.size();
        result.push_back(convert(m, line));
      }
    } else if (tag == "polyline" || tag == "polygon") {
      const auto text = attr(node, "points");
      if (!text || text->empty()) return result;
      const std::vector<Point> pts = parse_points(*text);
      if (pts.size() < 2) return result;
      spend(pts.size() + 1);
      Polyline line = convert(m, pts);
      if (tag == "polygon" && dist(line.back(), line.front()) > SAME_POINT_IN) {
        line.push_back(line.front());
      }
      result.push_back(std::move(line));
    } else if (tag == "line") {
      const double x1 = plain_attr(node, "x1");
      const double y1 = plain_attr(node, "y1");
      const double x2 = plain_attr(node, "x2");
      const double y2 = plain_attr(node, "y2");
      spend(2);
      result.push_back(convert(m, {{x1, y1}, {x2, y2}}));
    } else if (tag == "rect") {
      const double x = plain_attr(node, "x");
      const double y = plain_attr(node, "y");
      const double w = plain_attr(node, "width");
      const double h = plain_attr(node, "height");
      if (!(w > 0.0 && h > 0.0)) return result;
      spend(5);
      result.push_back(convert(m, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}));
    } else if (tag == "circle") {
      const double cx = plain_attr(node, "cx");
      const double cy = plain_attr(node, "cy");
      const double r = plain_attr(node, "r");
      if (!(r > 0.0)) return result;
      result.push_back(convert(m, ellipse_points(cx, cy, r, r)));
    } else if (tag == "ellipse") {
      const double cx = plain_attr(node, "cx");
      const double cy = plain_attr(node, "cy");
      const double rx = plain_attr(node, "rx");
      const double ry = plain_attr(node, "ry");
      if (!(rx > 0.0 && ry > 0.0)) return result;
      result.push_back(convert(m, ellipse_points(cx, cy, rx, ry)));
    }
    return result;
  }

  const SvgSizing& sizing_;
  std::size_t points_ = 0;
  Polylines out_;
};

bool all_finite(const Polyline& line) {
  for (const Point& p : line) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

// A polyline is cut only when it has two points apart and every point is a real number
// (an overflowing number or transform gives infinities that no cutter can reach).
bool drawable(const Polyline& line) {
  if (line.size() < 2 || !all_finite(line)) return false;
  for (const Point& p : line) {
    if (dist(p, line.front()) > SAME_POINT_IN) return true;
  }
  return false;
}

SvgPattern read_document(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  if (local_name(root) != "svg") throw CutterError("Selected file is not an SVG.");
  SvgPattern pattern;
  pattern.sizing = sizing_of(root);
  Reader reader(pattern.sizing);
  reader.walk(root);
  Polylines kept;
  for (Polyline& line : reader.take()) {
    if (drawable(line)) kept.push_back(std::move(line));
  }
  if (kept.empty()) throw CutterError("No supported cut geometry found.");
  pattern.segments = normalize_to_origin(kept);
  // Finite points can still span more than a double holds; such a drawing is not a pattern.
  for (const Polyline& line : pattern.segments) {
    if (!all_finite(line)) throw TooLargeError();
  }
  return pattern;
}

}  // namespace

SvgPattern parse_svg(const std::filesystem::path& path) { return read_document(load_file(path)); }

SvgPattern parse_svg_text(std::string_view text) { return read_document(load_text(text)); }

SvgSizing read_svg_sizing(const std::filesystem::path& path) {
  return sizing_of(load_file(path).document_element());
}

SvgSizing read_svg_sizing_text(std::string_view text) {
  return sizing_of(load_text(text).document_element());
}

}  // namespace vm::cutter
