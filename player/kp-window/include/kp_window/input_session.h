#pragma once
// The per-stream input layer of the window, on the main thread: owns the input handler and
// the gamepad backend, keeps the window's keyboard and pointer state, pumps timers, gamepads
// and the scripted test input once per idle step, and keeps the coach, the tools bar and the
// host cursor in step with where the mouse belongs. Every event for the host leaves through
// the stream's InputTarget, numbered and counted.

#include <atomic>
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
#include <kp_input/keyboard.h>
#include <kp_input/mouse.h>
#include <kp_input/platform/macos/backend.h>
#include <kp_input/platform/macos/pointer.h>

#include "kp_window/gamepad_request.h"
#include "kp_window/input_target.h"
#include "kp_window/pointer_share.h"
#include "kp_window/test_input.h"

namespace kestrove_player::session_tools {
class StreamTools;
} // namespace kestrove_player::session_tools
namespace kestrove_player::coach {
struct CoachStream;
} // namespace kestrove_player::coach

namespace kestrove_player::input {

using Instant = std::chrono::steady_clock::time_point;

// What the session asks of the host cursor: the stream's cursor client and the window's
// native cursor behind it.
class CursorPort {
public:
  virtual ~CursorPort() = default;
  struct Warp {
    enum class Kind : std::uint8_t { none, to, retry } kind = Kind::none;
    double x = 0, y = 0;   // fractions of the video (to)
    std::uint64_t at = 0;  // uptime milliseconds (retry)
  };
  virtual void set_client_draws(bool draws) = 0;
  virtual void clear_update_requested() = 0;
  virtual Warp warp(std::uint64_t now_ms, std::uint32_t hold_ms, std::int32_t frame_width,
                    std::int32_t frame_height, std::int32_t region_width, std::int32_t region_height) = 0;
  // The host's shape (or the system's) on the window for a pointer over or off the video.
  virtual void apply_over_video(bool over_video) = 0;
  virtual void restore_system_cursor() = 0;
  // Logical points of the window.
  virtual void warp_mouse_in_window(double x, double y) = 0;
};

// Built by the live connector, handed to the window with the stream.
struct StreamInput {
  std::shared_ptr<InputTarget> target;
  std::function<std::optional<std::uint32_t>()> rtt_ms;
  std::shared_ptr<coach::CoachStream> coach;
  std::shared_ptr<session_tools::StreamTools> tools;
  std::shared_ptr<PointerShare> pointer = std::make_shared<PointerShare>();
  std::shared_ptr<CursorPort> cursor;
  std::uint32_t host_features = 0; // bit 0: the host takes touch events
  std::int32_t video_width = 0, video_height = 0;
  bool absolute_mouse = false;
  bool input_numbering = false;
};

// Names the input handler's event kinds are counted under, by kind number.
const char* event_kind_name(const gs_input::stream::InputEvent& event);
// Kinds 9 and up are controller events; the rest are mouse and keys.
bool is_controller_event(const gs_input::stream::InputEvent& event);
// "input: sent {…}, last input number {n}".
std::string debug_line(const std::map<std::string, std::uint64_t>& counts, std::uint32_t last_number);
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

class InputSession;

// The session's state that the handler reaches through the window platform.
struct State {
  Instant start;
  std::unique_ptr<kp_input::platform::macos::pointer::MacPointer> pointer;
  bool hot_keys_disabled = false;
  std::shared_ptr<InputTarget> target;
  std::shared_ptr<PointerShare> share;
  std::map<std::string, std::uint64_t> counts;
  std::shared_ptr<coach::CoachStream> coach;
  std::shared_ptr<session_tools::StreamTools> tools;
  bool numbering = false;
  std::uint32_t last_number = 0, last_marked = 0;
  std::uint32_t host_features = 0;
  std::int32_t pointer_x = 0, pointer_y = 0;
  std::uint32_t held_buttons = 0;
  std::uint32_t display_count = 1;
  bool has_focus = false;
  bool grab_wanted = false;
  bool coach_owned = false;
  std::uint8_t coach_tool = 0;
  bool default_cursor_owed = false;
  std::uint8_t inputs_off = 0; // bit 0 controller, bit 1 mouse and keys

  // The one way out to the host: drops what is turned off, numbers and counts the rest.
  void deliver(gs_input::stream::InputEvent event);
};

class InputSession {
public:
  using Wake = std::function<void()>;

  static std::unique_ptr<InputSession> start(macsim::shell::Window& window, const StreamInput& input,
                                             std::uint32_t display_count, std::optional<Wake> wake,
                                             TestEvents test_events = {});
  ~InputSession();
  InputSession(const InputSession&) = delete;
  InputSession& operator=(const InputSession&) = delete;

  void window_event(macsim::shell::Window& window, const macsim::shell::WindowEvent& event);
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
  kp_input::handler::InputHandler& handler() { return *handler_; }
  kp_input::platform::macos::gamepad::GameControllerBackend& gamepads() { return *backend_; }
  std::uint32_t now_ms() const;

private:
  class Platform;
  InputSession() = default;
  Platform& platform(macsim::shell::Window& window);
  bool captured() const;
  void flush_motions(macsim::shell::Window& window);
  void run_due_timers(macsim::shell::Window& window);
  void mark_if_changed();
  void send_button_releases(macsim::shell::Window& window);

  HostCursorState cursor_;
  std::unique_ptr<kp_input::handler::InputHandler> handler_;
  // Window input state.
  std::vector<kp_input::mouse::MouseMotion> motions_;
  kp_input::keyboard::KeyboardState keys_;
  std::uint32_t window_buttons_ = 0;
  double last_x_ = 0, last_y_ = 0;
  std::uint32_t window_width_ = 0, window_height_ = 0; // physical pixels
  double scale_ = 1.0;
  double raw_remainder_x_ = 0, raw_remainder_y_ = 0;
  State state_;
  std::unique_ptr<kp_input::platform::macos::gamepad::GameControllerBackend> backend_;
  std::unique_ptr<Platform> platform_;
  bool absolute_mouse_ = false;
  TestEvents test_events_;
  TestSchedules tests_;
};

} // namespace kestrove_player::input
