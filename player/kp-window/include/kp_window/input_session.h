#pragma once
// The stream's input layer on the main thread, as far as the window's events, the tools
// bar's hooks and the pump need it: the input handler on the window's platform, the window's
// event state, the pointer capture, the action list and the handler's timers. Gamepad
// polling, the host cursor's image and the test schedules join it from their own parts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <WindowShell/WindowShell.h>

#include "kp_input/handler.h"
#include "kp_input/platform/macos/pointer.h"
#include "kp_window/pointer_share.h"
#include "kp_window/video_surface.h"
#include "kp_window/window_events.h"
#include "kp_window/window_platform.h"

namespace kestrove_player::input {

// What the live connector hands the window for a stream's input.
using StreamInput = window::ui_event::Stream;

class InputSession {
public:
  using Clock = std::chrono::steady_clock;
  struct Pumped {
    std::vector<kp_input::handler::Action> actions;
    std::optional<Clock::time_point> next;
  };

  static std::unique_ptr<InputSession> start(macsim::shell::Window& window, const StreamInput& input,
                                             std::uint32_t display_count, std::function<void()> wake);
  ~InputSession();

  void window_event(macsim::shell::Window& window, const macsim::shell::WindowEvent& event);
  // Raw mouse motion (whole pixels carried, fractions kept for the next one).
  void device_motion(macsim::shell::Window& window, double dx, double dy);
  Pumped pump(macsim::shell::Window& window);
  void stop(macsim::shell::Window& window);

  void open_tools(macsim::shell::Window& window);
  void release_for_controls(macsim::shell::Window& window);
  void set_input_off(macsim::shell::Window& window, std::uint8_t mask);
  void sync_coach_mouse(macsim::shell::Window& window);
  void fullscreen_changed(macsim::shell::Window& window);
  void update_host_cursor(macsim::shell::Window& window, bool force);

  // What the tools hooks read and do.
  kp_input::handler::InputHandler& handler() { return *handler_; }
  bool capture_active() const;
  void capture_again();
  std::uint8_t inputs_off() const { return platform_->inputs_off; }
  const std::shared_ptr<session_tools::StreamTools>& stream_tools() const { return input_.tools; }
  const std::shared_ptr<coach::CoachStream>& coach_stream() const { return input_.coach; }
  const WindowPlatform& platform() const { return *platform_; }

private:
  InputSession() = default;
  WindowEvents::Context context(macsim::shell::Window& window);
  std::uint32_t now_ms() const;

  StreamInput input_;
  std::unique_ptr<WindowPlatform> platform_;
  std::unique_ptr<kp_input::handler::InputHandler> handler_;
  std::unique_ptr<WindowEvents> events_;
  std::unique_ptr<kp_input::platform::macos::pointer::MacPointer> pointer_;
  Clock::time_point start_;
  double raw_x_ = 0, raw_y_ = 0;
  std::uint32_t last_marked_ = 0;
  bool coach_owned_ = false;
  std::uint8_t coach_tool_ = 0;
  bool stopped_ = false;
};

} // namespace kestrove_player::input
