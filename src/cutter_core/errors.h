#pragma once
// Failures of the geometry engine. Every message is a sentence meant for the technician; callers
// catch these per piece (a bad pattern file must not stop the rest of a kit from loading).

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vm::cutter {

/// A failure with a message for the user ("No supported cut geometry found.", "No geometry.", ...).
class CutterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The geometry would exceed the engine's size limit (a hostile or broken file); unlike other
/// faults of a single element it fails the whole file.
class TooLargeError : public CutterError {
 public:
  TooLargeError() : CutterError("Pattern geometry is too large.") {}
};

/// The pattern file is not well-formed XML. The message is the XML parser's own description;
/// `offset` is the byte offset in the file where the parser stopped (-1 when not known).
class XmlError : public CutterError {
 public:
  XmlError(const std::string& message, std::ptrdiff_t offset_in_bytes)
      : CutterError(message), offset(offset_in_bytes) {}
  std::ptrdiff_t offset;
};

}  // namespace vm::cutter
