// VIN decoding through the vehicle decoding service of NHTSA (vPIC), or any service that
// serves its paths. A VIN is checked before any call; the call itself runs without the state
// lock (prepare with vin_decode_call under the lock, decode_vin unlocked, commit under the lock).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/state.h"
#include "core/http_client.h"
#include "core/json.h"

namespace vm {

// The public service, up to and including "/api/vehicles/"; the setting `vin_decoder_url`
// replaces it when not blank.
inline constexpr const char* PUBLIC_VIN_DECODER_URL = "https://vpic.nhtsa.dot.gov/api/vehicles/";
// The whole exchange of one decode.
inline constexpr std::chrono::seconds VIN_DECODE_TIMEOUT{12};

// What the service said about a VIN; every value text, "" when the service gave nothing.
struct DecodedVehicle {
  std::string vin;  // the normalised VIN that was sent
  std::string year, make, model, trim, body_class, vehicle_type, manufacturer, plant;
  std::string error_code, error_text;  // the service's ErrorCode and ErrorText
  Json to_json() const;
};

// ASCII letters and digits only, upper-cased.
std::string normalize_vin(std::string_view typed);
// Why a normalised VIN cannot be decoded ("VIN is required.", the 17-character rule, the
// I/O/Q rule), or nullopt. The check digit is not verified: outside North America that
// position is no check digit.
std::optional<std::string> vin_refusal(const std::string& vin);

// "{base}DecodeVinValues/{vin}?format=json[&modelyear={year}]", both percent-encoded.
std::string vin_decode_url(std::string_view base, const std::string& vin,
                           const std::string& modelyear);

// The decoded vehicle of a reply, or a UserError with the message for the shop: a transport
// failure (a time-out names `limit`), an HTTP error status, a reply that is not JSON, the
// service's ErrorText when year, make or model is missing, else the completeness message.
DecodedVehicle decoded_vehicle_from_reply(
    const HttpResponse& reply, const std::string& vin, const std::string& modelyear,
    std::chrono::milliseconds limit = std::chrono::milliseconds(VIN_DECODE_TIMEOUT));

// Everything a decode needs from the shop state.
struct VinDecodeCall {
  HttpSetup setup;       // user agent "Vellumark/{APP_VERSION}", ROOT/cacert.pem as trust file
  std::string base_url;  // ends with "/"
  HttpLimits limits;
};
// Requires the state lock (reads the settings).
VinDecodeCall vin_decode_call(const StateLock&);

// Normalises and checks the VIN, then asks the service (blocking; never call with the state
// lock held). Throws UserError with the shop's message on any failure.
DecodedVehicle decode_vin(const VinDecodeCall& call, std::string_view vin,
                          std::string_view modelyear);

// The time limit of later decodes (the tests shorten it); VIN_DECODE_TIMEOUT by default.
void set_vin_decode_timeout(std::chrono::milliseconds limit);

}  // namespace vm
