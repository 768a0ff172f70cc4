#pragma once
// The window's events as input for the host: the window's keyboard, pointer and touch state,
// macOS key codes to scan codes, the click that captures, wheel units, pointer moves handed
// over in batches, the coach's left button, and a touch screen that drives the mouse when the
// host takes no touch. Main thread only; the input session owns one per stream.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <WindowShell/WindowShell.h>

#include "kp_input/handler.h"
#include "kp_input/keyboard.h"
#include "kp_input/mouse.h"
#include "kp_input/touch.h"
#include "kp_window/pointer_share.h"
#include "kp_window/window_platform.h"

namespace kestrove_player::input {

// The scan code (USB HID usage) of a macOS virtual key code, 0 for none. On an ISO keyboard
// the system reports the key left of 1 and the key right of left Shift swapped; they are
// swapped back here.
std::uint16_t scan_code_of_virtual_key(std::uint32_t virtual_key, bool iso);
// The virtual key code the system gives a physical key (the table read backwards, with the
// ISO swap the system makes); none for a key it has no code for.
std::optional<std::uint32_t> virtual_key_of_scan_code(std::uint16_t scan_code, bool iso);

// CRC-16/X-25 of a 64-bit number's eight little-endian bytes.
std::uint16_t crc16_x25(std::uint64_t value);

// Host feature bit: the host takes touch events.
inline constexpr std::uint32_t host_takes_touch = 0x1;
// Handler timer kind of the touch screen's long press.
inline constexpr std::uint64_t long_press_timer = 1;

class WindowEvents {
public:
  // What one event works with; the input session fills it.
  struct Context {
    macsim::shell::Window& window;
    kp_input::handler::InputHandler& handler;
    WindowPlatform& platform;
    PointerShare* pointer = nullptr;
    std::uint32_t host_features = 0;
    bool iso_keyboard = false;
    // The input session's host-cursor update (with force off).
    std::function<void()> update_host_cursor;
    // The system cursor holder sets its cursor again when another one took over.
    std::function<void()> reassert_cursor;
  };

  explicit WindowEvents(double scale_factor);

  void event(Context& c, const macsim::shell::WindowEvent& event);
  // Queued pointer moves to the handler in one batch.
  void flush(Context& c);
  // Raw device motion in whole pixels, queued at the session's pointer position.
  void queue_motion(const kp_input::mouse::MouseMotion& motion) { motions_.push_back(motion); }
  // The long-press timer fired.
  void long_press(Context& c);
  // Everything held is let go locally (nothing is sent): keys, buttons, queued moves.
  void clear_held();

  // For the session and tests.
  std::uint16_t modifiers() const { return keys_.modifiers; }
  bool key_held(std::uint16_t scan_code) const { return keys_.is_down(scan_code); }
  std::uint32_t held_buttons() const { return held_buttons_; }
  double scale_factor() const { return scale_; }
  std::size_t queued_motions() const { return motions_.size(); }
  std::optional<std::uint32_t> long_press_timer_id() const { return long_press_; }

private:
  struct TouchRecord {
    std::uint64_t finger = 0;
    std::uint32_t time = 0;
    float x = 0, y = 0;
  };

  bool captured(const Context& c) const;
  void share_window_size(Context& c) const;
  void resized(Context& c, std::uint32_t w, std::uint32_t h);
  void focused(Context& c, bool gained);
  void key(Context& c, const macsim::shell::window_event::KeyboardInput& k);
  void modifiers_changed(Context& c, std::uint32_t state, std::uint32_t left, std::uint32_t right);
  void cursor_moved(Context& c, double x, double y);
  void button(Context& c, std::uint8_t shell_button, bool pressed);
  void wheel(Context& c, const macsim::shell::window_event::MouseWheel& w);
  void touch(Context& c, const macsim::shell::window_event::Touch& t);
  void touch_record(Context& c, const kp_input::touch::FingerEvent& record);
  void cancel_long_press(Context& c);

  std::vector<kp_input::mouse::MouseMotion> motions_;
  kp_input::keyboard::KeyboardState keys_;
  std::array<std::uint32_t, kp_input::keyboard::KeyboardState::scancodes> codes_{}; // key code at the press
  double scale_ = 1.0;
  double last_x_ = 0, last_y_ = 0;
  std::uint32_t width_ = 0, height_ = 0; // physical pixels
  std::uint32_t held_buttons_ = 0;
  bool touch_registered_ = false;
  kp_input::touch::TouchState touches_;
  std::optional<TouchRecord> last_down_, last_up_;
  std::optional<std::uint32_t> long_press_;
  kp_input::mouse::VideoRect touch_video_{};
};

} // namespace kestrove_player::input
