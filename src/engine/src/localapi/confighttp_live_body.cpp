// The body and field readers the live-feature routes share.
#include "localapi/confighttp_live_body.h"

#include <cmath>

#include "core/logging.h"

namespace confighttp::live {

void with_body(const https_response_t& response, const https_request_t& request,
               std::string_view label, const std::function<void(const nlohmann::json&)>& work) {
  try {
    const auto body = nlohmann::json::parse(request->body);
    work(body);
  } catch (const nlohmann::json::exception& e) {
    TF_LOG(warning) << label << ": " << e.what();
    bad_request(response, e.what());
  }
}

std::optional<bool> boolean(const nlohmann::json& body, std::string_view name) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto it = body.find(name);
  if (it == body.end() || !it->is_boolean()) {
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<std::int64_t> integer(const nlohmann::json& body, std::string_view name) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto it = body.find(name);
  if (it == body.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

int int32_or(const nlohmann::json& body, std::string_view name, int fallback) {
  // value() raises the library's type error for a body that is not an object.
  const auto member = body.value(std::string{name}, nlohmann::json(fallback));
  bool fits = true;
  if (member.is_number_unsigned()) {
    fits =
        member.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  } else if (member.is_number_integer()) {
    const auto value = member.get<std::int64_t>();
    fits = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
  } else if (member.is_number_float()) {
    // Converting a double outside int's range is undefined behaviour.
    const auto value = member.get<double>();
    fits = std::isfinite(value) && value > std::numeric_limits<int>::min() - 1.0 &&
           value < std::numeric_limits<int>::max() + 1.0;
  }
  if (!fits) {
    throw nlohmann::json::out_of_range::create(
        406, "number overflow converting '" + std::string{name} + "' to a 32-bit integer", &member);
  }
  return member.get<int>();
}

} // namespace confighttp::live
