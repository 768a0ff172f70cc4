#include "gs_session/connection.h"

#include "gs_session/cstr.h"

namespace gs_session::connection {

std::optional<std::uint16_t> parse_rtsp_port_number_from_url(std::optional<std::string_view> url) {
  if (!url) {
    return std::nullopt;
  }
  const auto colon = url->rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto number = cstr::strtol(url->substr(colon + 1), 10);
  if (number.value < 1 || number.value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(number.value);
}

} // namespace gs_session::connection
