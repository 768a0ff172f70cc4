#include "kp_budget/lan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace kestrove_player::budget {
namespace {

bool lan_v4(const std::uint8_t* a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

bool lan_v6(const std::uint8_t* a) {
  static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(loopback.begin(), loopback.end(), a)) return true;
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true; // fe80::/10
  if ((a[0] & 0xfe) == 0xfc) {
    // fd7a:115c:a1e0::/48 is an overlay network's range, reachable from anywhere.
    static constexpr std::array<std::uint8_t, 6> overlay{0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
    return !std::equal(overlay.begin(), overlay.end(), a);
  }
  static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped.begin(), mapped.end(), a)) return lan_v4(a + 12);
  return false;
}

} // namespace

bool lan_address(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return lan_v4(bytes.data());
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return lan_v6(bytes.data());
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  std::string folded(host.size(), '\0');
  std::transform(host.begin(), host.end(), folded.begin(), lower);
  if (folded == "localhost") return true;
  return host.ends_with(".local");
}

} // namespace kestrove_player::budget
