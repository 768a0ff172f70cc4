#pragma once
// Address policy of the engine: address classes, address families, bind addresses, the port
// map, the control channel's transport host and the host's tailnet address. Free functions
// that keep no state; the configuration they read does not change after start-up.
//
// Addresses are Boost.Asio address values; callers that pass or receive one include
// <boost/asio/ip/address.hpp> themselves, so this header stays light.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utility.h"

namespace boost::asio::ip {
class address;
} // namespace boost::asio::ip

struct _ENetHost;
struct _ENetAddress;
typedef struct _ENetHost ENetHost;
typedef struct _ENetAddress ENetAddress;

namespace net {

// Where a peer is: this computer, a private or link-local network, or anywhere else.
enum net_e : int {
  pc = 0,
  lan = 1,
  wan = 2,
};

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

// "wan" gives wan, "lan" gives lan, any other text pc (letter case matters).
net_e from_enum_string(std::string_view text);
std::string_view to_enum_string(net_e net);

// "0.0.0.0" for ipv4, "::" otherwise.
std::string_view af_to_any_address_string(af_e af);

// The host part of URLs that point at the engine's own servers: "localhost" without a bind
// address, the bind address (IPv6 in brackets) when it is one, else the text as it is.
std::string get_bind_address_url_host();

// The class of an address text. A text that is not an IP address throws the address
// parser's boost::system::system_error.
net_e from_address(std::string_view address);
net_e from_address(const boost::asio::ip::address& address);

// ::ffff:a.b.c.d becomes a.b.c.d; everything else is returned as it is.
boost::asio::ip::address normalize_address(const boost::asio::ip::address& address);
// Text of the normalized address (an IPv6 zone is kept as a suffix).
std::string addr_to_normalized_string(const boost::asio::ip::address& address);
// The same with IPv6 in square brackets, for URLs.
std::string addr_to_url_escaped_string(const boost::asio::ip::address& address);

// lan_encryption_mode for pc and lan peers, wan_encryption_mode for the rest.
int encryption_mode_for_address(const boost::asio::ip::address& address);

// Drops every peer of the host at once (disconnect data 0), then destroys it.
void free_host(ENetHost* host);
using host_t = util::uniq_ptr<ENetHost, util::Destroy<free_host>>;

// The control channel's host on the bind address and port, with 128 peer slots; `address`
// receives the bound address. Empty when the transport cannot create it (nothing logged).
host_t host_create(af_e af, ENetAddress& address, std::uint16_t port);

// A name fit to be a DNS-SD instance name: at most 63 bytes, blanks as "-", cut before the
// first byte that is not an ASCII letter, digit or "-"; "Kestrove" when nothing is left.
std::string mdns_instance_name(std::string_view host_name);

// This host's own address inside 100.64.0.0/10 (a tailnet), or "" when it has none.
std::string tailnet_address();

} // namespace net
