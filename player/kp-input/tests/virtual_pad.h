#pragma once
// An SDL virtual game controller for tests, recording the feedback the player drives on it
// (rumble, light, trigger effects) from whichever thread SDL calls it on.

#include <SDL.h>

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace kp_input::test_support {

class virtual_pad_t {
public:
  // Attaches the pad as a game controller; the joystick's device index, or -1 (SDL_GetError).
  int attach(Uint16 vendor = 0x045E, Uint16 product = 0x02E0, const char* name = "Virtual Pad");

  std::optional<std::pair<Uint16, Uint16>> last_rumble() const;
  std::optional<std::tuple<Uint8, Uint8, Uint8>> last_light() const;
  std::vector<std::vector<Uint8>> effects() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Uint16, Uint16>> rumbles_;
  std::vector<std::tuple<Uint8, Uint8, Uint8>> lights_;
  std::vector<std::vector<Uint8>> effects_;
};

} // namespace kp_input::test_support
