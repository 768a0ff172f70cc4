#pragma once
// What a gamepad profile can express, and an adapter that keeps a gamepad's complete state,
// takes changes one part at a time and submits the whole state after each.

#include <cstddef>
#include <memory>
#include <optional>

#include "ovk/devices.h"
#include "ovk/gamepad_output.h"
#include "ovk/gamepad_state.h"
#include "ovk/options.h"
#include "ovk/profiles.h"
#include "ovk/status.h"

namespace ovk {

class Runtime;

// All false for a profile that is not a gamepad profile.
struct GamepadProfileSupport {
  bool rumble = false;
  bool trigger_rumble = false;
  bool lights = false;
  bool adaptive_triggers = false;
  bool motion = false;
  bool touchpad = false;
  bool battery = false;
  bool misc_button = false;
  bool touchpad_button = false;
  bool player_lights = false;
  friend bool operator==(const GamepadProfileSupport&, const GamepadProfileSupport&) = default;
};

GamepadProfileSupport gamepad_profile_support(const DeviceProfile& profile);
bool supports_gamepad_button(const DeviceProfile& profile, GamepadButton button);
bool supports_gamepad_output(const DeviceProfile& profile, GamepadOutputKind kind);

class GamepadStateAdapter;

struct GamepadAdapterCreationResult {
  OperationStatus status;
  std::unique_ptr<GamepadStateAdapter> adapter;
};

// Has no lock: one owner serialises its calls. Updates that pass their checks stay in the
// cached state even when the submission fails, so state() shows the last requested state.
class GamepadStateAdapter {
public:
  // Creates the gamepad and submits the neutral state once, so the device starts from a
  // defined report.
  static GamepadAdapterCreationResult create(Runtime& runtime, const CreateGamepadOptions& options);

  explicit GamepadStateAdapter(std::unique_ptr<Gamepad> gamepad);
  ~GamepadStateAdapter();
  GamepadStateAdapter(GamepadStateAdapter&&) noexcept = default;
  GamepadStateAdapter& operator=(GamepadStateAdapter&& other) noexcept;
  GamepadStateAdapter(const GamepadStateAdapter&) = delete;
  GamepadStateAdapter& operator=(const GamepadStateAdapter&) = delete;

  Gamepad* gamepad() const { return gamepad_.get(); }
  const GamepadProfileSupport& support() const { return support_; }
  const GamepadState& state() const { return state_; }
  bool is_open() const;

  OperationStatus submit();
  OperationStatus close();

  OperationStatus set_state(const GamepadState& state);
  OperationStatus set_left_stick(Stick stick);
  OperationStatus set_right_stick(Stick stick);
  OperationStatus set_left_trigger(float value);
  OperationStatus set_right_trigger(float value);

  // Refused when the profile cannot express them.
  OperationStatus set_button(GamepadButton button, bool pressed);
  OperationStatus set_acceleration(std::optional<Vector3> acceleration);
  OperationStatus set_gyroscope(std::optional<Vector3> gyroscope);
  OperationStatus set_motion(Vector3 acceleration, Vector3 gyroscope);
  OperationStatus clear_motion();
  OperationStatus set_battery(GamepadBattery battery);
  OperationStatus clear_battery();
  OperationStatus set_touchpad_contact(std::size_t index, GamepadTouchContact contact);
  OperationStatus clear_touchpad_contact(std::size_t index);

  void set_output_callback(GamepadOutputCallback callback);
  OperationStatus dispatch_output(GamepadOutput output);

private:
  OperationStatus check_motion() const;
  OperationStatus check_battery() const;
  OperationStatus check_touchpad(std::size_t index) const;

  std::unique_ptr<Gamepad> gamepad_;
  GamepadState state_;
  GamepadProfileSupport support_;
};

} // namespace ovk
