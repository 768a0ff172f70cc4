// The address values and their text, apart from the socket code so that the offer's
// builder and its fuzzer need no network.
#include "gs_session/platform.h"

#include <arpa/inet.h>

namespace gs_session::platform {

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr ip;
  ip.family = Family::V4;
  ip.octets[0] = a;
  ip.octets[1] = b;
  ip.octets[2] = c;
  ip.octets[3] = d;
  return ip;
}

IpAddr IpAddr::v6(const std::array<std::uint8_t, 16>& octets) {
  IpAddr ip;
  ip.family = Family::V6;
  ip.octets = octets;
  return ip;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  const std::string s{text};
  IpAddr ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.octets.data()) == 1) {
    ip.family = Family::V4;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.octets.data()) == 1) {
    ip.family = Family::V6;
    return ip;
  }
  return std::nullopt;
}

std::string addr_to_url_safe_string(const IpAddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.is_v4()) {
    ::inet_ntop(AF_INET, address.octets.data(), text, sizeof text);
    return text;
  }
  // inet_ntop cannot fail for 16 address bytes and a buffer of INET6_ADDRSTRLEN.
  ::inet_ntop(AF_INET6, address.octets.data(), text, sizeof text);
  return std::string{"["} + text + "]";
}

} // namespace gs_session::platform
