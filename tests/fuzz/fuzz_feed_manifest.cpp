// libFuzzer target: a pattern feed manifest as fetched. Any text either fails to parse or is
// read into its fields; the readers of counts and addresses take any JSON value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/json_depth.h"
#include "core/json.h"
#include "updates/feed_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The program refuses deeper documents before building a value.
  if (vm::json_nests_deeper_than(text, 64)) return 0;
  auto doc = vm::parse_json(text);
  if (!doc) return 0;
  vm::FeedManifest m = vm::read_feed_manifest(*doc);
  (void)m;
  if (doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      (void)vm::feed_integer(it.value());
      (void)vm::feed_address(it.value());
    }
    for (const char* platform : {"linux", "mac", "windows"}) (void)vm::_feed_download(*doc, platform);
  }
  return 0;
}
