#pragma once
// Reading the JSON body of a live-feature route: a body the parser rejects, or a member of
// the wrong type, is answered 400 with the parser's own words.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "localapi/confighttp_routes.h"

namespace confighttp::live {

// Parses the body and runs work with it; a JSON error out of either is logged as
// "<label>: <what>" and answered 400 with its text.
void with_body(const https_response_t& response, const https_request_t& request,
               std::string_view label, const std::function<void(const nlohmann::json&)>& work);

// A member that must be a JSON boolean; nothing when absent or of another type, or when the
// body is not an object.
std::optional<bool> boolean(const nlohmann::json& body, std::string_view name);
// A member that must be a JSON integer (no fraction) that fits a signed 64-bit value.
std::optional<std::int64_t> integer(const nlohmann::json& body, std::string_view name);
// A member read with a default by the library's conversion to a 32-bit integer; a number
// that does not fit is refused like any other value the conversion cannot take.
int int32_or(const nlohmann::json& body, std::string_view name, int fallback);

// Capture 1 of the route's path: the id of an id-carrying route.
inline std::string_view path_id(const https_request_t& request) {
  return request->path_match.size() > 1 ? std::string_view{request->path_match[1]}
                                        : std::string_view{};
}

// 204: an empty body and no headers.
inline void send_no_content(const https_response_t& response) {
  response->write(204, {}, {}, false);
}

} // namespace confighttp::live
