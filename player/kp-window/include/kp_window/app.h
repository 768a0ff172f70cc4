#pragma once
// The application handler of the window's event loop, on the main thread: makes the window,
// keeps the video layer's geometry in step, shows the coach overlay over it, turns the close
// button into the session's WindowClosed and carries out the events other threads post.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <WindowShell/WindowShell.h>

#include "kp_app/session.h"
#include "kp_input/handler.h"
#include "kp_tools/coach_view.h"
#include "kp_tools/tools_view.h"
#include "kp_window/video_surface.h"

namespace kestrove_player::input {
class InputSession;
} // namespace kestrove_player::input

namespace kestrove_player::window {

struct WindowSpec {
  std::string title;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size; // logical points
  bool full_screen = true;
};

inline constexpr std::pair<std::uint32_t, std::uint32_t> min_inner_size{370, 562};

class App final : public macsim::shell::ApplicationHandler {
public:
  // coach_clock: the clock the coach view draws its marks' time by.
  App(WindowSpec setup, std::shared_ptr<VideoSurface> surface, std::optional<session::Sender> session_sender,
      std::optional<tools_view::ToolsSetup> tools_setup = std::nullopt, coach::ViewClock coach_clock = {});
  ~App() override;

  void resumed(macsim::shell::ActiveLoop& loop) override;
  void window_event(macsim::shell::ActiveLoop& loop, std::uint32_t window_id,
                    const macsim::shell::WindowEvent& event) override;
  void user_event(macsim::shell::ActiveLoop& loop, std::unique_ptr<macsim::shell::UserPayload> payload) override;
  void device_event(macsim::shell::ActiveLoop& loop, const macsim::shell::RawMouseMotion& motion) override;
  void about_to_wait(macsim::shell::ActiveLoop& loop) override;

  void toggle_fullscreen();
  // The tools bar: refreshes it and carries out what it hands back (at most twice a call).
  void tools_update();
  void tools_commands(const std::vector<kp_coach::tools::Command>& commands);
  std::int32_t exit_code() const { return exit_code_; }
  // The running stream's tools view, none before the first stream and after the exit.
  tools_view::ToolsView* tools_view() { return tools_view_ ? &*tools_view_ : nullptr; }
  // The running stream's input session, none between streams.
  input::InputSession* input_session() { return input_.get(); }
  macsim::shell::Window* window() { return window_.get(); }
  // The running stream's coach view, none between streams.
  coach::CoachView* coach_view() { return coach_view_.get(); }
  // The layer over the video that the coach's layers join; none without a video layer.
  const std::shared_ptr<CALayer>& host_layer() const { return host_layer_; }

private:
  void session(session::Input input);
  void stream(const ui_event::Stream& stream);
  void stop_input();
  void close_coach();
  // The host layer covers the window's content in points.
  void fit_host_layer();
  // The coach view and the tools bar again, after the window or the coach changed.
  void refresh_overlays();
  // Whether the bar takes this event; the bar sees pointer and keys first.
  bool tools_take(const macsim::shell::WindowEvent& event);
  void tool_code(std::uint8_t code);
  void carry_out(const kp_input::handler::Action& action);
  bool stream_captured();
  // Whether the clip card takes the pointer at this point while the stream holds it: the card
  // answers a pointer the user sees, which only a relative capture hides.
  bool card_takes_pointer(double x, double y);
  void apply_rights(const session_tools::StreamTools& tools);

  WindowSpec setup_;
  std::shared_ptr<VideoSurface> surface_;
  std::optional<session::Sender> session_sender_;
  std::optional<tools_view::ToolsSetup> tools_setup_; // until the first tools view takes it
  coach::ViewClock coach_clock_;
  std::optional<tools_view::ToolsView> tools_view_;
  std::unique_ptr<macsim::shell::Window> window_;
  std::unique_ptr<input::InputSession> input_;
  std::optional<bool> captured_at_open_; // from the bar's opening to its closing
  std::optional<macsim::shell::Clock::time_point> alt_f4_at_;
  bool pressed_inside_ = false, close_on_release_ = false;
  double pointer_x_ = 0, pointer_y_ = 0; // logical points
  std::shared_ptr<CAMetalLayer> layer_;
  std::shared_ptr<CALayer> host_layer_;
  std::unique_ptr<coach::CoachView> coach_view_;
  std::uint32_t modifiers_ = 0;
  std::int32_t exit_code_ = 0;
  bool tried_ = false;
};

} // namespace kestrove_player::window
