#pragma once
// The second player's owner of local input state, on the window's thread: configuration,
// actions for the window, timers and the gamepad half (slots, states, combinations, mouse
// emulation, motion requests). Events go to the host through the window's Platform.

#include "kp_input/gamepad.h"
#include "kp_input/keyboard.h"
#include "kp_input/mouse.h"

#include <gs_input/stream.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp_input::platform::macos::pointer {
class MacPointer;
}
namespace kp_coach::client {
class Client;
}

namespace kp_input::handler {

struct Config {
  std::vector<std::string> ignore_device_guids;
  std::optional<std::uint16_t> sensor_report_rate_limit_hz;
  std::int32_t stream_width = 0, stream_height = 0;
  bool multi_controller = true;
  bool gamepad_mouse_emulation = true;
  bool swap_mouse_buttons = false;
  bool reverse_scroll_direction = false;
  bool swap_face_buttons = false;
  bool absolute_mouse_mode = false;
  bool absolute_touch_mode = true;
  bool background_gamepad_input = false;
  bool window_combos = true;
  bool no_gamepad_quit = false;
  std::uint8_t capture_system_keys = 0;

  // Reads NO_GAMEPAD_QUIT, SENSOR_REPORT_RATE_LIMIT_HZ and STREAM_IGNORE_DEVICE_GUIDS once.
  Config with_environment() const;
};

// Parsers of the environment variables' values (nothing: the variable is unset).
bool parse_no_gamepad_quit(const std::optional<std::string>& value);
std::optional<std::uint16_t> parse_rate_limit(const std::optional<std::string>& value);
std::optional<std::vector<std::string>> parse_ignore_guids(const std::optional<std::string>& value);

enum class ToolKey : std::uint8_t { Toggle, Point, Draw, Clear, Clip, Rewind, Record, Mic, Keys };

struct Action {
  enum class Tag : std::uint8_t {
    Quit,
    QuitAndExit,
    ToggleFullScreen,
    ToggleStats,
    CycleMarks,
    MouseEmulation,
    ToggleViewMode,
    Tool,
    ToolsNav,
  };
  Tag tag;
  std::uint8_t payload = 0;
  bool operator==(const Action&) const = default;
};

struct Timer {
  std::uint64_t kind = 0; // 0 mouse emulation; 1-4 the window's touch gestures
  std::uint64_t payload = 0;
  std::uint32_t id = 0;
  std::uint32_t deadline = 0; // handler clock, milliseconds
  std::uint32_t period = 0;
};

enum class Level { Debug, Info, Warn, Error };
using Logger = std::function<void(Level level, std::string_view target, std::string_view line)>;
inline constexpr std::string_view log_target = "kp_input::handler";

// The window's coach overlay client, as the pointer rules see it.
class CoachClient {
public:
  virtual ~CoachClient() = default;
  // True while the overlay points or draws with the mouse and relative capture is off.
  virtual bool owns_mouse() = 0;
  virtual void set_relative_capture(bool on) = 0;
};

// The stream's coach client as the window hands it to the handler.
std::unique_ptr<CoachClient> coach_client(std::shared_ptr<kp_coach::client::Client> client);

// The window the handler works for. The handler calls its operations and reads and writes
// the window's input state fields.
class Platform {
public:
  virtual ~Platform() = default;
  virtual bool is_fullscreen() = 0;
  virtual std::optional<std::string> clipboard_text() = 0;
  virtual void cursor_pointer(float x, float y) = 0;
  virtual void minimize_window() = 0;
  virtual bool coach_mouse_button(bool pressed, float x, float y) = 0;
  virtual void coach_mouse_motion(float x, float y) = 0;
  virtual void send(const gs_input::stream::InputEvent& event) = 0;
  // Exclusive (rather than borderless) full screen.
  virtual bool is_exclusive_fullscreen() { return false; }
  // Under the window's cursor lock: the pointer is no longer over the video.
  virtual void clear_cursor_pointer() {}
  // The host cursor's image over the video, as the pointer enters or leaves it (absolute mode).
  virtual void host_cursor_over_video(bool /*entered*/, bool /*show_cursor*/) {}
  // Tells the host's cursor channel whether this player draws the cursor itself.
  virtual void set_client_draws(bool /*draws*/) {}

  std::vector<Action> actions;
  bool has_focus = false;
  bool system_keys_captured = false;
  // Window input state of the pointer rules.
  std::uint32_t mouse_buttons = 0;   // bit n - 1 for host button n
  double pointer_x = 0, pointer_y = 0; // last pointer position, window points
  std::int32_t content_width = 0, content_height = 0; // window points
  double scale_factor = 1.0;
  platform::macos::pointer::MacPointer* mac_pointer = nullptr;
  CoachClient* coach = nullptr;
  bool relative_mode = false;   // shared with the cursor code
  bool cursor_changed = false;  // the window re-applies the host cursor
  std::uint32_t displays_at_start = 1;
};

// Carriage returns that start a CR LF pair are dropped; lone ones stay.
std::string fix_up_clipboard_text(std::string_view text);

// One Ctrl+Alt+Shift combination: the character (layout key code) or USB usage that selects it.
struct Combo {
  std::uint32_t character;
  std::uint16_t usage;
  std::uint8_t index;
  bool enabled;
};

class InputHandler {
public:
  // initial_gamepad_count: the pads attached at start, which the host counts from the start.
  InputHandler(Config config, std::uint32_t initial_gamepad_count, Logger logger = {});

  // The handler's clock: milliseconds since the window's input session started.
  void set_clock(std::function<std::uint32_t()> clock) { clock_ = std::move(clock); }
  std::uint32_t now_ms() const { return clock_(); }

  std::uint32_t add_timer(std::uint32_t base, std::uint32_t period, std::uint64_t kind,
                          std::uint64_t payload);
  void remove_timer(std::uint32_t id);
  // The next timer due at now (earliest deadline, ties to the smaller id), re-armed when it
  // repeats (kind 0) and removed otherwise.
  std::optional<Timer> take_due_timer(std::uint32_t now);
  std::optional<std::uint32_t> earliest_deadline() const;
  const std::vector<Timer>& timers() const { return timers_; }
  // Runs a fired timer of the handler's own (the mouse emulation timer).
  void fire_timer(Platform& platform, const Timer& timer);

  // Keyboard.
  void handle_key_event(Platform& platform, const keyboard::KeyEvent& event);
  void perform_special_key_combo(Platform& platform, std::uint8_t index);
  // Whether system key combinations go to the host right now.
  bool system_keys_captured(const Platform& platform) const;
  const std::vector<std::uint32_t>& pressed_keys() const { return pressed_keys_; }
  // Sends a key-up for every key sent down and not yet released, logging "Raising {n} keys".
  void release_held_keys(Platform& platform);
  const std::vector<Combo>& combos() const { return combos_; }
  // Pointer state the keyboard rules read (owned by the pointer half).
  void set_keyboard_grab_active(bool active) { keyboard_grab_active_ = active; }

  // Pointer. `batch`: the motion samples since the last call (at least one).
  void handle_mouse_motion_event(Platform& platform, std::span<const mouse::MouseMotion> batch);
  // toolkit_button: 0 left, 1 right, 2 middle, 3 back, 4 forward, n others.
  void handle_mouse_button_event(Platform& platform, std::uint32_t toolkit_button, bool pressed);
  // In the toolkit's signs (a wheel turned right is negative).
  void handle_mouse_wheel_event(Platform& platform, const mouse::WheelDelta& delta);
  void set_capture_active(Platform& platform, bool on);
  void update_pointer_region_lock(Platform& platform);
  // w, h of -1: the window's content size.
  bool is_mouse_in_video_region(const Platform& platform, std::int32_t x, std::int32_t y,
                                std::int32_t w = -1, std::int32_t h = -1) const;
  bool capture_active() const { return capture_active_; }
  bool keyboard_grab_active() const { return keyboard_grab_active_; }
  bool show_cursor() const { return show_cursor_; }
  bool pointer_region_lock() const { return pointer_region_lock_; }

  // Gamepads.
  void handle_controller_device_added(Platform& platform, std::int32_t device_id,
                                      const gamepad::GamepadInfo& info,
                                      std::unique_ptr<gamepad::GamepadDevice> device);
  void handle_controller_device_removed(Platform& platform, std::int32_t device_id);
  void handle_controller_axis_event(Platform& platform, std::int32_t device_id,
                                    std::span<const std::pair<std::uint8_t, std::int16_t>> updates);
  void handle_controller_button_event(Platform& platform, std::int32_t device_id,
                                      std::uint32_t button_index, bool pressed);
  void send_gamepad_state(Platform& platform, std::size_t slot_index);
  // A state with nothing pressed, sticks centred and triggers released, for every occupied
  // slot in slot order (the host lets go of what it held).
  void send_neutral_states(Platform& platform);
  void set_motion_event_state(std::uint16_t controller_number, std::uint8_t motion_type,
                              std::uint16_t rate_hz);
  void mouse_emulation_tick(Platform& platform, std::size_t slot_index);

  std::uint32_t active_gamepad_mask() const { return active_mask_; }
  const gamepad::GamepadSlot& slot(std::size_t i) const { return slots_[i]; }
  gamepad::GamepadDevice* device_for_controller(std::uint16_t controller_number);
  // The slot of a backend's device, for the backend's own motion bookkeeping.
  gamepad::GamepadSlot* slot_for_device(std::int32_t device_id) { return slot_by_device(device_id); }
  void set_tools_own_gamepad(bool own) { tools_own_gamepad_ = own; }
  bool tools_own_gamepad() const { return tools_own_gamepad_; }
  // Forgets every timer, the slots' mouse emulation timers with them (the session's end).
  void clear_timers();
  void set_tools_combo_enabled(bool enabled) { tools_combo_enabled_ = enabled; }
  const Config& config() const { return config_; }

private:
  void log(Level level, std::string_view line) const;
  gamepad::GamepadSlot* slot_by_device(std::int32_t device_id);
  void send_zero_state(Platform& platform, const gamepad::GamepadSlot& slot);
  void tools_button(Platform& platform, gamepad::GamepadSlot& slot, std::uint32_t index,
                    bool pressed);

  Config config_;
  Logger logger_;
  std::function<std::uint32_t()> clock_;
  std::vector<Timer> timers_;
  std::uint32_t next_timer_id_ = 1;
  std::array<gamepad::GamepadSlot, gamepad::slot_count> slots_;
  std::uint32_t active_mask_ = 0;
  std::vector<std::uint32_t> pressed_keys_;
  std::vector<Combo> combos_;
  // Scan codes whose press ran a combination: the host gets neither it nor its release.
  std::vector<std::uint16_t> combo_keys_;
  bool pointer_captured(const Platform& platform) const;
  mouse::VideoRect video_rect_of(const Platform& platform) const;
  void toggle_keyboard_grab(Platform& platform);
  void toggle_show_cursor(Platform& platform);

  bool keyboard_grab_active_ = false;
  bool capture_active_ = false;
  bool show_cursor_ = false;
  bool pointer_region_lock_ = false;
  bool region_lock_set_by_user_ = false;
  bool pointer_in_video_ = false;
  bool dragging_outside_video_ = false;
  bool tools_own_gamepad_ = false;
  bool tools_combo_enabled_ = true;
};

} // namespace kp_input::handler
