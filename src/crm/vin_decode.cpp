/*
 * Turns a typed VIN into vehicle data through a web service. vin_decode_call copies what is needed
 * from the settings under the state lock; decode_vin then works from that copy alone, so the
 * blocking request needs no lock. It normalises and checks the VIN, builds the address, fetches
 * the reply and hands it to decoded_vehicle_from_reply. Failures found along the way surface as
 * UserError with a message for the shop.
 */
#include "crm/vin_decode.h"

#include <fmt/format.h>

#include <atomic>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/numbers.h"
#include "core/text.h"

namespace vm {
namespace {

// Atomic because set_vin_decode_timeout takes no lock while other threads may be preparing a call.
// It starts at 12000, from the 12 second default.
std::atomic<long long> g_timeout_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(VIN_DECODE_TIMEOUT).count()};

constexpr size_t VIN_REPLY_MAX_BYTES = 2'000'000;

// RFC 3986 percent-encoding: letters, digits and "-._~" stay.
std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 positive, so the shift and mask below give indexes 0
  // to 15. A blank, 0x20, becomes "%20".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string result_text(const Json& result, const char* key) {
  return trim(as_text(member(result, key)));
}

// Dividing as a double keeps fractions of a second: 1500 ms is handed on as 1.5.
std::string seconds_text(std::chrono::milliseconds ms) {
  return short_number(static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

Json DecodedVehicle::to_json() const {
  return Json{{"vin", vin},
              {"year", year},
              {"make", make},
              {"model", model},
              {"trim", trim},
              {"body_class", body_class},
              {"vehicle_type", vehicle_type},
              {"manufacturer", manufacturer},
              {"plant", plant},
              {"error_code", error_code},
              {"error_text", error_text}};
}

std::string normalize_vin(std::string_view typed) {
  std::string out;
  // Blanks, dashes and non-ASCII bytes are dropped, not refused: "1hg-cm8" becomes "1HGCM8".
  for (char c : typed) {
    if (c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

std::optional<std::string> vin_refusal(const std::string& vin) {
  if (vin.empty()) return "VIN is required.";
  // Size equals character count here because a normalised VIN is pure ASCII.
  if (vin.size() != 17) return "A full VIN must contain 17 characters.";
  if (vin.find_first_of("IOQ") != std::string::npos)
    return "VINs cannot contain the letters I, O, or Q.";
  return std::nullopt;
}

std::string vin_decode_url(std::string_view base, const std::string& vin,
                           const std::string& modelyear) {
  // The base is joined as it is, so it must already end with a slash; vin_decode_call sees to
  // that.
  std::string url = std::string(base) + "DecodeVinValues/" + percent_encode(vin) + "?format=json";
  if (!modelyear.empty()) url += "&modelyear=" + percent_encode(modelyear);
  return url;
}

DecodedVehicle decoded_vehicle_from_reply(const HttpResponse& reply, const std::string& vin,
                                          const std::string& modelyear,
                                          std::chrono::milliseconds limit) {
  // Transport comes first, since without a completed exchange there is no HTTP status or body to
  // judge.
  if (!reply.transport_ok()) {
    if (reply.timed_out)
      throw UserError("The VIN decoder did not answer within " + seconds_text(limit) + " seconds.");
    throw UserError("Could not reach the VIN decoder: " + reply.error);
  }
  if (!reply.success())
    throw UserError(fmt::format("The VIN decoder answered with HTTP status {}.", reply.status));
  // A blank body counts as an empty object, so it ends in the message about an incomplete year,
  // make and model, not in the one about JSON.
  std::optional<Json> doc = trim_view(reply.body).empty() ? Json::object() : parse_json(reply.body);
  // A truncated reply is refused even if the part received happens to parse.
  if (!doc || reply.truncated) throw UserError("The VIN decoder's reply is not JSON.");
  const Json& results = member(*doc, "Results");
  // Without a first result the empty object lets the reads below run unchanged and find no values.
  const Json first = results.is_array() && !results.empty() ? results[0] : Json::object();

  DecodedVehicle out;
  out.vin = vin;
  out.year = result_text(first, "ModelYear");
  // The year the shop typed fills in only when the service gives none.
  if (out.year.empty()) out.year = modelyear;
  out.make = result_text(first, "Make");
  out.model = result_text(first, "Model");
  out.trim = result_text(first, "Trim");
  out.body_class = result_text(first, "BodyClass");
  out.vehicle_type = result_text(first, "VehicleType");
  out.manufacturer = result_text(first, "Manufacturer");
  out.plant = result_text(first, "PlantCountry");
  out.error_code = result_text(first, "ErrorCode");
  out.error_text = result_text(first, "ErrorText");
  // The service's error text alone does not fail a decode: with year, make and model present it is
  // returned in the result.
  if (out.year.empty() || out.make.empty() || out.model.empty())
    throw UserError(!out.error_text.empty()
                        ? out.error_text
                        : "NHTSA did not return a complete year/make/model for this VIN.");
  return out;
}

VinDecodeCall vin_decode_call(const StateLock& lock) {
  VinDecodeCall call;
  call.base_url = trim(shop_settings(lock).text("vin_decoder_url"));
  if (call.base_url.empty()) call.base_url = PUBLIC_VIN_DECODER_URL;
  // back() needs a non-empty string, which the fallback above guarantees.
  if (call.base_url.back() != '/') call.base_url += '/';
  call.setup = HttpSetup{std::string("Vellumark/") + APP_VERSION, paths().root / "cacert.pem"};
  // The limit is read once here; decode_vin uses the same value for the request and for the
  // time-out message.
  call.limits.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  call.limits.max_bytes = VIN_REPLY_MAX_BYTES;
  return call;
}

DecodedVehicle decode_vin(const VinDecodeCall& call, std::string_view typed,
                          std::string_view modelyear_in) {
  const std::string vin = normalize_vin(typed);
  if (auto refusal = vin_refusal(vin)) throw UserError(*refusal);
  const std::string modelyear = trim(modelyear_in);
  HttpResponse reply = http_get(call.setup, vin_decode_url(call.base_url, vin, modelyear),
                                call.limits, {{"Accept", "application/json"}});
  return decoded_vehicle_from_reply(reply, vin, modelyear, call.limits.timeout);
}

// A call already prepared keeps the limit it copied.
void set_vin_decode_timeout(std::chrono::milliseconds limit) { g_timeout_ms = limit.count(); }

}  // namespace vm
