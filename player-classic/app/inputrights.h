#pragma once
// The engine's input-rights message (host to player) and the player's own-controls message
// (player to host): pure bytes in and out, with no state, so that a fuzzer can call them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace InputRights {

// Bits of both messages: the controller, and the mouse and keys.
constexpr std::uint8_t k_Controller = 0x1;
constexpr std::uint8_t k_MouseAndKeys = 0x2;

struct Rights {
  bool valid = false;
  std::uint8_t granted = 0; // what the host accepts from this player
  std::uint8_t off = 0;     // what the host knows this player switched off
};

// Invalid without data, when shorter than 4 bytes or when the version (byte 0) is 0; only the
// two known bits of each byte are kept.
Rights parseRights(const unsigned char* data, std::size_t length);

// The 4-byte own-controls message: version 1, then the controls the user switched off.
std::array<std::uint8_t, 4> serializeOwnControls(bool controllerOn, bool mouseAndKeysOn);

} // namespace InputRights
