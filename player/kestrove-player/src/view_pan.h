#pragma once
// View panning: in the fill view the host streams a region of its picture; while the pointer
// rests at an edge of the window the region slides that way, and the host hears the new
// region at most about 30 times a second, always the latest one.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "kp_window/pointer_share.h"

namespace kestrove_player::view {

inline constexpr std::uint16_t view_message_type = 0x5600;
inline constexpr std::uint8_t region_mode = 1;

// Fractions of the host picture.
struct Region {
  float x = 0, y = 0, width = 1, height = 1;
  std::uint8_t mode = 0;
  bool operator==(const Region&) const = default;
};

// The pointer as one step reads it.
struct Pointer {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool inside = false, captured = false;
  static Pointer read(const input::PointerShare& share);
};

// The region moved for `elapsed` seconds of the pointer resting where it is; nothing when it
// does not move.
std::optional<Region> pan_step(const Region& region, const Pointer& pointer, double elapsed);

// The 20-byte view message of a region.
std::array<std::uint8_t, 20> view_message(const Region& region);

class Panner {
public:
  // Sends one extension message reliably on the control stream.
  using Send = std::function<void(std::uint16_t type, std::span<const std::uint8_t> payload)>;

  Panner() = default;
  Panner(Panner&&) = default;
  Panner& operator=(Panner&&) = default;
  // Dropped without stop: the thread is told to end and left to do so on its own.
  ~Panner();

  // A thread only for a region narrower or lower than the whole picture.
  static Panner start(const Region& region, std::shared_ptr<const input::PointerShare> pointer, Send send);
  void stop();
  bool running() const { return thread_.joinable(); }

private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

} // namespace kestrove_player::view
