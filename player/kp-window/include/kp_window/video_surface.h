#pragma once
// What other threads see of the window: its geometry and video layer coming out, window
// events going in. The main thread owns the window itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>
#include <WindowShell/WindowShell.h>

#include "kp_window/gamepad_request.h"
#include "kp_window/pointer_share.h"
#include "kp_window/video_layer.h"

namespace kestrove_player::session_tools {
class StreamTools;
} // namespace kestrove_player::session_tools
namespace kestrove_player::coach {
struct CoachStream;
} // namespace kestrove_player::coach
namespace kestrove_player::input {
class InputTarget;
class CursorPort;
} // namespace kestrove_player::input
namespace kestrove_player::cursor {
class Client;
} // namespace kestrove_player::cursor

namespace kestrove_player::window {

struct Screen {
  double refresh_hz = 0; // 0 when unknown
  std::uint32_t inner_width = 0, inner_height = 0;     // physical pixels
  std::uint32_t display_width = 0, display_height = 0; // physical pixels
};

struct SurfaceChange {
  enum Kind : std::uint8_t { resized = 0, moved = 1 } kind;
  std::uint32_t width = 0, height = 0; // resized only
};

class Ack {
public:
  void send() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

namespace ui_event {
struct Exit {
  std::int32_t code;
};
// A stream now runs: its tools and coach overlay, when it has them. What the input session
// takes from the stream joins them here.
struct Stream {
  std::shared_ptr<session_tools::StreamTools> tools{};
  std::shared_ptr<coach::CoachStream> coach{};
  std::shared_ptr<input::PointerShare> pointer{}; // the input session writes where the pointer is
  // The stream's input: where it goes, what the host takes, the video's size, the mouse mode.
  std::shared_ptr<input::InputTarget> target{};
  std::function<std::optional<std::uint32_t>()> round_trip{}; // the control connection's estimate, ms
  std::uint32_t host_features = 0;                           // bit 0: the host takes touch
  std::int32_t width = 0, height = 0;
  bool absolute_mouse = false;
  bool numbering = false; // the host understands input-sequence markers
  // The host cursor: the stream's cursor client, applied on the window by the input session.
  std::shared_ptr<cursor::Client> cursor{};
  // Stands in for the cursor client on the window (tests); wins over `cursor`.
  std::shared_ptr<input::CursorPort> cursor_port{};
};
struct StopInput {
  std::shared_ptr<Ack> ack;
};
struct Wake {};
struct HostCursor {
  std::uint8_t value;
};
struct Coach {};
struct Tools {};
struct GamepadFeedback {
  input::gamepad_request::Request request;
};
struct Status {
  nlohmann::json value;
};
} // namespace ui_event

using UiEvent = std::variant<ui_event::Exit, ui_event::Stream, ui_event::StopInput, ui_event::Wake, ui_event::HostCursor,
                             ui_event::Coach, ui_event::Tools, ui_event::Status, ui_event::GamepadFeedback>;

// How a UiEvent travels through the shell.
struct UiPayload final : macsim::shell::UserPayload {
  explicit UiPayload(UiEvent e) : event(std::move(e)) {}
  UiEvent event;
};

class VideoSurface {
public:
  static std::shared_ptr<VideoSurface> create() { return std::shared_ptr<VideoSurface>(new VideoSurface()); }

  struct State {
    std::optional<Screen> screen;
    std::shared_ptr<CAMetalLayer> layer;
    bool failed = false;
  };

  // Under the state lock; call notify() after changing it.
  template <typename F> void with_state(F&& f) {
    {
      const std::lock_guard lock(state_mutex_);
      f(state_);
    }
    state_cv_.notify_all();
  }
  void mark_failed() {
    with_state([](State& s) { s.failed = true; });
  }

  void set_proxy(std::optional<macsim::shell::Proxy> proxy);
  // False when there is no loop to take it (the event is dropped).
  bool post(UiEvent event);

  std::optional<Screen> screen(std::chrono::nanoseconds timeout);
  std::shared_ptr<CAMetalLayer> target(std::chrono::nanoseconds timeout);

  using Listener = std::function<void(const SurfaceChange&)>;
  void set_listener(std::optional<Listener> listener);
  void changed(const SurfaceChange& change);

  void stop_input(std::chrono::nanoseconds timeout);

private:
  VideoSurface() = default;

  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  State state_;
  std::mutex listener_mutex_;
  std::shared_ptr<Listener> listener_;
  std::mutex proxy_mutex_;
  std::optional<macsim::shell::Proxy> proxy_;
};

} // namespace kestrove_player::window
