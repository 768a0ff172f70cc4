#include "kp_window/cursor_port.h"

#include <type_traits>
#include <variant>

#include "kp_cursor/client.h"
#include "kp_cursor/cursor_win.h"
#include "kp_cursor/host_cursor.h"

namespace kestrove_player::input {

namespace {

class ClientCursorPort final : public CursorPort {
public:
  ClientCursorPort(const macsim::shell::Window& window, std::shared_ptr<cursor::Client> client, std::int32_t fw,
                   std::int32_t fh, CursorWinState state)
      : client_(std::move(client)), frame_width_(fw), win_(window, fw, fh, std::move(state), os_) {}

  void set_client_draws(bool draws) override { client_->set_client_draws(draws); }
  void clear_update_requested() override { client_->clear_update_request(); }
  Warp warp(std::uint64_t now_ms, std::uint32_t hold_ms, std::int32_t fw, std::int32_t fh, std::int32_t rw,
            std::int32_t rh) override {
    const auto answer = client_->warp(now_ms, hold_ms, fw, fh, rw, rh);
    return std::visit(
        [](const auto& a) -> Warp {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, cursor::warp_answer::To>) return {Warp::Kind::to, a.x, a.y, 0};
          else if constexpr (std::is_same_v<T, cursor::warp_answer::AskAgain>) return {Warp::Kind::retry, 0, 0, a.at_ms};
          else return {};
        },
        answer);
  }
  void apply_over_video(bool over_video) override {
    host_.apply_cursor_over_video(win_, *client_, frame_width_, over_video, false);
  }
  void restore_system_cursor() override {
    if (host_.cursor_set()) win_.set_cursor(std::nullopt);
    host_.reset();
    win_.show_system_cursor();
  }
  void warp_mouse_in_window(double x, double y) override { win_.warp_mouse_in_window(x, y); }
  void report_pointer(double x, double y, std::uint64_t now_ms) override { client_->report_local_pointer(x, y, now_ms); }

private:
  std::shared_ptr<cursor::Client> client_;
  std::int32_t frame_width_;
  os_cursor::Os os_; // before win_, which keeps a reference
  CursorWin win_;
  host_cursor::HostCursor<std::shared_ptr<NSCursor>> host_;
};

} // namespace

std::shared_ptr<CursorPort> client_cursor_port(const macsim::shell::Window& window,
                                               std::shared_ptr<cursor::Client> client, std::int32_t frame_width,
                                               std::int32_t frame_height,
                                               kp_input::platform::macos::pointer::MacPointer* pointer,
                                               const kp_coach::client::Client* coach,
                                               std::function<void(double x, double y)> warped) {
  if (!client) return nullptr;
  CursorWinState state;
  state.pointer = pointer;
  state.coach = coach;
  state.warped = std::move(warped);
  return std::make_shared<ClientCursorPort>(window, std::move(client), frame_width, frame_height, std::move(state));
}

} // namespace kestrove_player::input
