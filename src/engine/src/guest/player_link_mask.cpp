// The permission bits of a player paired for play.

#include "guest/guest_permissions.h"
#include "guest/player_link.h"

namespace player_link {

namespace {

constexpr std::uint32_t owner_bits = 0x3DF;
constexpr std::uint32_t join_bit = 0x002;
constexpr std::uint32_t point_draw_bits = 0x300;

} // namespace

std::uint32_t player_mask(const guest_session::permissions_t& permissions, bool own_player) {
  if (own_player) {
    return owner_bits;
  }
  auto mask = static_cast<std::uint32_t>(guest_session::permissions_mask(permissions)) | join_bit;
  if (permissions.point_draw) {
    mask |= point_draw_bits;
  }
  return mask;
}

} // namespace player_link
