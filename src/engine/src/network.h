#pragma once
// Address policy of the engine: address families, bind addresses and the port map. So far
// only what the RTSP server needs; classification and the control-channel host come with
// the rest of this module.

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// ipv4: IPv4 sockets only; both: one IPv6 socket that also accepts IPv4.
enum af_e : int {
  ipv4 = 0,
  both = 1,
};

// "ipv4" gives ipv4; any other text both.
af_e af_from_enum_string(std::string_view text);
// ipv4 stays ipv4; both becomes ipv4 when the configured bind address is an IPv4 address.
af_e get_effective_address_family(af_e af);
// The configured bind address, else "0.0.0.0" for ipv4 and "::" for both.
std::string get_bind_address(af_e af);
// The configured base port plus the offset (low 16 bits); warns at 1023 or below.
std::uint16_t map_port(int offset);

} // namespace net
