#pragma once
// The window as the input handler's platform: full screen, clipboard, minimising, the host
// cursor's pointer record, the coach's share of the mouse, and the one way out to the host,
// which keeps switched-off inputs local, numbers and counts what leaves. Also the gamepad
// without hardware and the synthetic events of the test modes. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <WindowShell/WindowShell.h>
#include <kp_coach/client.h>

#include "kp_input/gamepad.h"
#include "kp_input/handler.h"
#include "kp_tools/coach_stream.h"
#include "kp_window/input_target.h"

namespace kestrove_player::input {

// Bits of the inputs kept local.
namespace inputs_off {
inline constexpr std::uint8_t controller = 0x01;
inline constexpr std::uint8_t mouse_and_keys = 0x02;
} // namespace inputs_off

// The counted name of each input event kind, in the kinds' order.
std::string_view event_kind_name(std::size_t kind);

// The video rectangle and the whole host frame's rectangle in logical points, for a window of
// pw x ph pixels at `scale`, a host frame of fw x fh, shown fitted or filled (cropped).
kp_coach::client::Layout coach_rects(std::uint32_t pw, std::uint32_t ph, double scale, std::int32_t fw, std::int32_t fh,
                                    bool fill);

class WindowPlatform final : public kp_input::handler::Platform {
public:
  struct Parts {
    macsim::shell::Window* window = nullptr;
    std::shared_ptr<InputTarget> target{};
    std::shared_ptr<coach::CoachStream> coach{};
    // The host cursor client's record of where the pointer is over the video (fractions).
    std::function<void(float x, float y)> cursor_pointer{};
    std::function<std::uint64_t()> now_ms{}; // the coach's clock: raw uptime in milliseconds
    // The host cursor client's record of whether this player draws the cursor itself.
    std::function<void(bool draws)> client_draws{};
  };

  explicit WindowPlatform(Parts parts);

  bool is_fullscreen() override;
  std::optional<std::string> clipboard_text() override;
  void cursor_pointer(float x, float y) override;
  void minimize_window() override;
  bool coach_mouse_button(bool pressed, float x, float y) override;
  void coach_mouse_motion(float x, float y) override;
  void send(const gs_input::stream::InputEvent& event) override;
  void set_client_draws(bool draws) override;

  const Parts& parts() const { return parts_; }

  // The send rule's state, owned by the input session.
  std::uint8_t inputs_off = 0;
  bool numbering = false;
  std::uint32_t last_input_number = 0;
  std::map<std::string, std::uint64_t, std::less<>> counts;

  // The counts as one text: {"key": 2, "mouse_button": 1}, names in byte order.
  std::string counts_text() const;

private:
  kp_coach::client::Layout rects() const;

  Parts parts_;
  std::unique_ptr<kp_input::handler::CoachClient> coach_link_; // what the handler's `coach` points to
};

// A gamepad with no hardware behind it: feedback is accepted and does nothing.
class NullPad final : public kp_input::gamepad::GamepadDevice {
public:
  bool rumble(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool rumble_triggers(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool set_led(std::uint8_t, std::uint8_t, std::uint8_t) override { return true; }
  bool set_sensor_enabled(bool, bool) override { return false; }
  void set_player_index(std::int32_t) override {}
  bool send_dualsense_effect(const kp_input::gamepad::DualSenseEffect&) override { return false; }
};

// Test modes. AppKit's mouse event types: 1 left down, 2 left up, 5 moved, 6 left dragged.
// x, y in logical points from the window's top left. False when nothing was posted.
bool post_mouse(macsim::shell::Window& window, std::uint64_t type, double x, double y);
// A key event for the "a" key: type 10 down, 11 up.
bool post_test_event(macsim::shell::Window& window, std::uint64_t type);

// The session's wake callback as the gamepad backend keeps it: each call takes its own
// reference for the call's length, so a wake racing the session's end still runs safely.
std::function<void()> wake_wrapper(std::function<void()> wake);

} // namespace kestrove_player::input
