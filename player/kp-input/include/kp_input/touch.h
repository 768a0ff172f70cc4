#pragma once
// Touch contacts per device, turned into finger down, motion and up events for the window.

#include <cstdint>
#include <vector>

namespace kp_input::touch {

struct Finger {
  std::uint64_t id = 0;
  float x = 0, y = 0, pressure = 0;
};

struct TouchDevice {
  std::uint64_t id = 0;
  std::vector<Finger> fingers;
};

struct FingerEvent {
  enum Kind : std::uint8_t { Down = 0, Motion = 1, Up = 2 };
  std::uint64_t device_id = 0, finger_id = 0;
  std::uint32_t timestamp = 0; // handler clock, milliseconds
  float x = 0, y = 0, dx = 0, dy = 0, pressure = 0;
  std::uint8_t kind = Down;
  bool operator==(const FingerEvent&) const = default;
};

enum class Phase : std::uint8_t { Ended = 0, Started = 1, Moved = 2 };

class TouchState {
public:
  // The window registers a device when it first meets it; unknown devices are ignored.
  void add_device(std::uint64_t device_id);
  void send_into(std::vector<FingerEvent>& events, std::uint32_t timestamp, std::uint64_t device_id,
                 std::uint64_t finger_id, Phase phase, float x, float y, float pressure);
  const std::vector<TouchDevice>& devices() const { return devices_; }

private:
  std::vector<TouchDevice> devices_;
};

} // namespace kp_input::touch
