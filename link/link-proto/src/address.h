#pragma once
// The address forms a direct endpoint may name.

#include <string_view>

namespace link_proto::address {

// Exactly four decimal numbers from 0 to 255 separated by '.', without leading zeros.
bool is_ipv4(std::string_view text);
// A text form of an IPv6 address: eight groups, '::' compression, a dotted IPv4 tail; no zone.
bool is_ipv6(std::string_view text);
// At most 253 characters; labels of 1 to 63 letters, digits and '-', not starting or ending
// with '-'.
bool is_dns_name(std::string_view text);

} // namespace link_proto::address
