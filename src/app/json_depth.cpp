/*
 * Measures nesting by running the JSON parser over the text with event callbacks: opening events
 * raise a counter, closing events lower it, and the first level past the limit aborts the parse.
 */
#include "app/json_depth.h"

#include "core/json.h"

namespace vm {
namespace {

// A SAX reader that keeps nothing but the depth and stops at the first level too many.
class DepthProbe {
 public:
  explicit DepthProbe(int max_depth) : max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool enter() {
    // With a limit of 2, "[[[" sets the flag at the third bracket, while "[[],[]]" peaks at 2 and
    // passes.
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

bool json_nests_deeper_than(std::string_view text, int max_depth) {
  DepthProbe probe(max_depth);
  // The return value is dropped because it is false for a syntax error as well as for excess
  // depth; the probe's flag tells them apart.
  Json::sax_parse(text.begin(), text.end(), &probe);
  return probe.too_deep();
}

}  // namespace vm
