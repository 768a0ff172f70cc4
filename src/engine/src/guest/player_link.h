#pragma once
// Player links: how the engine names a paired player across its services.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/view_region.h"

namespace guest_session {
struct permissions_t;
} // namespace guest_session

namespace player_link {

// The player key: 64 lower-case hexadecimal digits of the SHA-256 of the certificate's DER
// form, or "" when the PEM text holds no certificate.
std::string cert_sha256(std::string_view pem);

// A parsed view message: the whole picture (region false) or the region `rect`.
struct view_t {
  bool region = false;
  platf::norm_rect_t rect;
};

// A player's stream preferences (control message 0x5602).
struct stream_prefs_t {
  bool data_saver = false;
  std::uint32_t max_fps = 0;          // 0: no cap
  std::uint32_t max_bitrate_kbps = 0; // 0: no cap
  std::uint8_t goal = 0;              // the goal's wire form; 0 keeps the session's goal
  std::uint32_t client_cap_kbps = 0;

  // The frame-rate cap; data saver caps at 30.
  unsigned fps_cap() const;
  // The bitrate cap in kbps; data saver caps at 4000.
  unsigned bitrate_cap() const;
};

// Bodies of the players' view (0x5600), visibility (0x5601) and preferences (0x5602)
// messages; nothing for a malformed body.
std::optional<view_t> parse_view_message(std::string_view bytes);
std::optional<bool> parse_visibility_message(std::string_view bytes);
std::optional<stream_prefs_t> parse_prefs_message(std::string_view bytes);

// The centred part of a source picture with the target's aspect ratio, so that the target is
// filled without bars; the whole picture for a size below 1.
platf::norm_rect_t fill_region(int source_width, int source_height, int target_width,
                               int target_height);

// The view moved (same size, kept in the frame) so that the point (x, y) of the frame stays at
// least margin × the view's size inside it; nothing when it need not move or the point is
// outside [0, 1] or not finite.
std::optional<platf::norm_rect_t> follow_cursor(const platf::norm_rect_t& view, double x, double y,
                                                double margin);

// The permission bits a player's client certificate is paired with for play: all of them for
// the owner's own player; for a guest's, its input bits with joining (0x2), and with pointing
// and drawing (0x300) when the guest may.
std::uint32_t player_mask(const guest_session::permissions_t& permissions, bool own_player);

} // namespace player_link
