#pragma once
// The session URL's part in starting a connection: the RTSP port it names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace gs_session::connection {

// The number after the URL's last ':' when it is a port (1 to 65535); none otherwise, also
// when the only ':' is the scheme's.
std::optional<std::uint16_t> parse_rtsp_port_number_from_url(std::optional<std::string_view> url);

} // namespace gs_session::connection
