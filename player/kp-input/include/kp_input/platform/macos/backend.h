#pragma once
// Gamepads through the platform's game controller framework: hot-plug, a description of each
// pad for the handler, polling of every pad into handler calls and host events, and the
// pad's feedback (rumble, trigger rumble, light, motion, player index, adaptive triggers).
// Main thread only.

#include "kp_input/handler.h"
#include "kp_input/platform/macos/gamepad_identity.h"

#include <GameController/GameController.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kp_input::platform::macos::gamepad {

using Clock = std::chrono::steady_clock;
inline constexpr std::string_view log_target = "kp_input::platform::macos::gamepad";

// One haptic locality's engine and its continuous player.
class RumbleMotor {
public:
  static std::unique_ptr<RumbleMotor> create(GCDeviceHaptics* haptics, GCHapticsLocality locality,
                                             const handler::Logger& logger);
  ~RumbleMotor();
  bool set_intensity(float intensity); // 0..1

private:
  RumbleMotor(CHHapticEngineRef engine, handler::Logger logger)
      : engine_{std::move(engine)}, logger_{std::move(logger)} {}
  CHHapticEngineRef engine_;
  std::shared_ptr<CHHapticPatternPlayer> player_;
  handler::Logger logger_;
  bool playing_ = false;
};

struct DeviceState {
  std::array<std::unique_ptr<RumbleMotor>, 4> motors; // left/right handle, left/right trigger
  bool motors_made = false;
  std::optional<Clock::time_point> body_deadline, trigger_deadline;
  GCControllerRef controller;
  GCDualSenseGamepad* dualsense = nullptr;
  bool open = true;
  bool accel_wanted = false, gyro_wanted = false;
  handler::Logger logger;
  // The rumble deadlines' clock (tests run it on).
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };

  void make_motors();
  void close();
};

class GcDevice final : public kp_input::gamepad::GamepadDevice {
public:
  explicit GcDevice(std::shared_ptr<DeviceState> state) : state_{std::move(state)} {}
  bool rumble(std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms) override;
  bool rumble_triggers(std::uint16_t left, std::uint16_t right, std::uint32_t duration_ms) override;
  bool set_led(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
  bool set_sensor_enabled(bool gyro, bool enabled) override;
  void set_player_index(std::int32_t index) override;
  bool send_dualsense_effect(const kp_input::gamepad::DualSenseEffect& effect) override;

private:
  std::shared_ptr<DeviceState> state_;
};

struct Elements {
  std::array<const GCControllerButtonInput*, kp_input::gamepad::button_count> buttons{};
  const GCControllerAxisInput* sticks[4] = {}; // left x, left y, right x, right y
  const GCControllerButtonInput* triggers[2] = {};
  std::vector<const GCTouchSurface*> touch;
  GCDualSenseGamepad* dualsense = nullptr;
};
Elements resolve_elements(GCExtendedGamepad& pad, std::uint8_t controller_kind);

struct TouchPoint {
  bool active = false;
  float x = 0, y = 0, pressure = 0;
};

struct Snapshot {
  std::array<bool, kp_input::gamepad::button_count> buttons{};
  std::array<std::int16_t, 6> axes{}; // sticks (y down-positive), then triggers
  std::array<TouchPoint, 2> touch;
  std::optional<std::array<float, 3>> gyro;  // radians per second
  std::optional<std::array<float, 3>> accel; // m/s²
  std::optional<BatterySnapshot> battery;
};
Snapshot snapshot(const GCController& controller, const Elements& elements, bool motion_wanted);

class GameControllerBackend {
public:
  GameControllerBackend(bool background_gamepad_input, std::function<void()> waker,
                        handler::Logger logger = {});
  ~GameControllerBackend();
  GameControllerBackend(const GameControllerBackend&) = delete;
  GameControllerBackend& operator=(const GameControllerBackend&) = delete;

  std::size_t attached_count() const;
  // The clock of the pads' rumble stop times, for pads connected from now on.
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  bool has_pads() const { return !pads_.empty(); }
  void poll(handler::InputHandler& handler, handler::Platform& platform);
  void connect(handler::InputHandler& handler, handler::Platform& platform,
               const GCControllerRef& controller);

private:
  struct Hotplug {
    bool connected;
    GCControllerRef controller;
  };
  // The framework's notifications may come from another thread than the window's.
  struct HotplugQueue {
    std::mutex mutex;
    std::deque<Hotplug> items;
    void push(Hotplug h) {
      const std::lock_guard lock(mutex);
      items.push_back(std::move(h));
    }
    std::optional<Hotplug> pop() {
      const std::lock_guard lock(mutex);
      if (items.empty()) return std::nullopt;
      Hotplug h = std::move(items.front());
      items.pop_front();
      return h;
    }
  };
  struct Pad {
    Elements elements;
    GCControllerRef controller;
    std::shared_ptr<DeviceState> state;
    std::int32_t device_id = 0;
    std::array<std::int16_t, 6> axes{};
    std::array<bool, kp_input::gamepad::button_count> buttons{};
    std::array<TouchPoint, 2> touch;
    std::optional<BatterySnapshot> battery;
    bool battery_reported = false;
    bool resync = true;
  };
  void poll_pad(handler::InputHandler& handler, handler::Platform& platform, Pad& pad);

  std::shared_ptr<HotplugQueue> queue_;
  std::vector<NSNotificationCenter::Token> observers_;
  std::vector<GCControllerRef> initial_;
  bool initial_connected_ = false;
  std::vector<Pad> pads_;
  std::int32_t next_device_id_ = 1;
  bool background_gamepad_input_;
  handler::Logger logger_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};

} // namespace kp_input::platform::macos::gamepad
