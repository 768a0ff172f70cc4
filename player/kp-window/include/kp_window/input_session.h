#pragma once
// The per-stream input layer of the window, on the main thread: owns the input handler, the
// window as its platform, the window's event state and the gamepad backend, pumps pointer
// batches, timers, gamepads and the scripted test input once per idle step, and keeps the
// coach, the tools bar and the host cursor in step with where the mouse belongs. Every event
// for the host leaves through the window platform to the stream's InputTarget, numbered and
// counted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <WindowShell/WindowShell.h>
#include <gs_input/stream.h>
#include <kp_input/handler.h>
#include <kp_input/platform/macos/backend.h>
#include <kp_input/platform/macos/pointer.h>

#include "kp_window/cursor_port.h"
#include "kp_window/gamepad_request.h"
#include "kp_window/input_target.h"
#include "kp_window/pointer_share.h"
#include "kp_window/test_input.h"
#include "kp_window/video_surface.h"
#include "kp_window/window_events.h"
#include "kp_window/window_platform.h"

namespace kestrove_player::session_tools {
class StreamTools;
} // namespace kestrove_player::session_tools
namespace kestrove_player::coach {
struct CoachStream;
} // namespace kestrove_player::coach

namespace kestrove_player::input {

using Instant = std::chrono::steady_clock::time_point;

// What the live connector hands the window for a stream's input.
using StreamInput = window::ui_event::Stream;

// Names the input handler's event kinds are counted under, by kind number.
const char* event_kind_name(const gs_input::stream::InputEvent& event);
// Kinds 9 and up are controller events; the rest are mouse and keys.
bool is_controller_event(const gs_input::stream::InputEvent& event);
// "input: sent {…}, last input number {n}".
std::string debug_line(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::uint32_t last_number);
// The number after `n`: 1 after 0 and after 0xFFFFFFFF, never 0.
inline std::uint32_t next_input_number(std::uint32_t n) {
  return n == 0 || n == 0xFFFFFFFFu ? 1 : n + 1;
}

struct HostCursorState {
  bool warp_retry_pending = false;
  std::uint64_t warp_retry_ms = 0;
  bool system_cursor_replaced = false;
  bool update_pending = false;
  std::shared_ptr<CursorPort> cursor;
  std::function<std::optional<std::uint32_t>()> rtt_ms;
  std::int32_t video_width = 0, video_height = 0;
};

// The session's own state beside the window platform's.
struct State {
  Instant start;
  std::unique_ptr<kp_input::platform::macos::pointer::MacPointer> pointer;
  bool hot_keys_disabled = false;
  std::shared_ptr<PointerShare> share;
  std::shared_ptr<coach::CoachStream> coach;
  std::shared_ptr<session_tools::StreamTools> tools;
  std::uint32_t host_features = 0;
  std::uint32_t last_marked = 0;
  bool grab_wanted = false;
  bool coach_owned = false;
  std::uint8_t coach_tool = 0;
  bool default_cursor_owed = false;
};

class InputSession {
public:
  using Wake = std::function<void()>;

  // Without `test_events` the scripted test input posts its window events to `window`.
  static std::unique_ptr<InputSession> start(macsim::shell::Window& window, const StreamInput& input,
                                             std::uint32_t display_count, std::optional<Wake> wake,
                                             std::optional<TestEvents> test_events = std::nullopt);
  ~InputSession();
  InputSession(const InputSession&) = delete;
  InputSession& operator=(const InputSession&) = delete;

  void window_event(macsim::shell::Window& window, const macsim::shell::WindowEvent& event);
  // Raw mouse motion (whole pixels carried, fractions kept for the next one).
  void device_motion(macsim::shell::Window& window, double dx, double dy);
  struct Pumped {
    std::vector<kp_input::handler::Action> actions;
    std::optional<Instant> next;
  };
  Pumped pump(macsim::shell::Window& window);
  static void stop(std::unique_ptr<InputSession> session, macsim::shell::Window& window);

  void open_tools(macsim::shell::Window& window);
  void release_for_controls(macsim::shell::Window& window);
  void set_input_off(macsim::shell::Window& window, std::uint8_t mask);
  void sync_coach_mouse(macsim::shell::Window& window);
  void fullscreen_changed(macsim::shell::Window& window);
  void update_host_cursor(macsim::shell::Window& window, bool force);
  // Gamepad feedback from the host.
  void host_request(const gamepad_request::Request& request);

  // Read by tests and the tools hooks.
  const State& state() const { return state_; }
  const WindowPlatform& platform() const { return *platform_; }
  const WindowEvents& events() const { return *events_; }
  kp_input::handler::InputHandler& handler() { return *handler_; }
  kp_input::platform::macos::gamepad::GameControllerBackend& gamepads() { return *backend_; }
  bool capture_active() const;
  void capture_again();
  std::uint8_t inputs_off() const { return platform_->inputs_off; }
  const std::shared_ptr<session_tools::StreamTools>& stream_tools() const { return state_.tools; }
  const std::shared_ptr<coach::CoachStream>& coach_stream() const { return state_.coach; }
  std::uint32_t now_ms() const;

private:
  InputSession() = default;
  WindowEvents::Context context(macsim::shell::Window& window);
  void mark_if_changed();
  void send_button_releases();
  void share_captured();
  void run_due_timers(WindowEvents::Context& c);

  HostCursorState cursor_;
  std::unique_ptr<kp_input::handler::InputHandler> handler_;
  State state_;
  std::unique_ptr<WindowPlatform> platform_;
  std::unique_ptr<WindowEvents> events_;
  std::unique_ptr<kp_input::platform::macos::gamepad::GameControllerBackend> backend_;
  double raw_x_ = 0, raw_y_ = 0;
  TestEvents test_events_;
  TestSchedules tests_;
};

} // namespace kestrove_player::input
