// The NAT64 prefix test over the RFC 6052 address formats.

#include "platform_sockets.h"

namespace {

// Where the 32-bit IPv4 address sits for each prefix length: the prefix's bytes come first,
// byte 8 (bits 64-71) is always skipped, the suffix follows.
struct format_t {
  int prefixBytes;
  int positions[4];
  int suffixStart; // 16 when nothing follows
};

constexpr format_t formats[] = {
    {4, {4, 5, 6, 7}, 8},     {5, {5, 6, 7, 9}, 10},    {6, {6, 7, 9, 10}, 11},
    {7, {7, 9, 10, 11}, 12},  {8, {9, 10, 11, 12}, 13}, {12, {12, 13, 14, 15}, 16},
};

bool embeds(const in6_addr* address, const format_t& format, const unsigned char v4[4]) {
  for (int i = 0; i < 4; ++i) {
    if (address->s6_addr[format.positions[i]] != v4[i]) {
      return false;
    }
  }
  return true;
}

// The one format in which wellKnown embeds v4, or null when none or several do.
const format_t* unique_format(const in6_addr* wellKnown, const unsigned char v4[4]) {
  const format_t* found = nullptr;
  for (const auto& format : formats) {
    if (embeds(wellKnown, format, v4)) {
      if (found != nullptr) {
        return nullptr;
      }
      found = &format;
    }
  }
  return found;
}

} // namespace

extern "C" bool nat64PrefixMatches(const struct in6_addr* address,
                                   const struct in6_addr* wellKnown) {
  static const unsigned char first[4] = {192, 0, 0, 170};
  static const unsigned char second[4] = {192, 0, 0, 171};
  const format_t* format = unique_format(wellKnown, first);
  if (format == nullptr) {
    format = unique_format(wellKnown, second);
  }
  if (format == nullptr) {
    return false;
  }
  for (int i = 0; i < format->prefixBytes; ++i) {
    if (address->s6_addr[i] != wellKnown->s6_addr[i]) {
      return false;
    }
  }
  for (int i = format->suffixStart; i < 16; ++i) {
    if (address->s6_addr[i] != wellKnown->s6_addr[i]) {
      return false;
    }
  }
  return true;
}
