#include "coach_service/tests/coach_service_fixture.h"

#include "coach_service/coach_service.h"
#include "coach_service/macos/coach_overlay.h"
#include "config/config.h"
#include <algorithm>

namespace coach_test {

input::touch_port_t port_of(int width, int height) {
  input::touch_port_t port;
  port.client_width = width;
  port.client_height = height;
  port.logical_width = 1920;
  port.logical_height = 1080;
  port.desktop_width = 1920;
  port.desktop_height = 1080;
  port.screen_width = 1920;
  port.screen_height = 1080;
  port.display_width = 1920;
  port.display_height = 1080;
  const double scale = std::min(width / 1920.0, height / 1080.0);
  port.letterbox_x = static_cast<float>((width - 1920.0 * scale) / 2);
  port.letterbox_y = static_cast<float>((height - 1080.0 * scale) / 2);
  port.client_to_capture = static_cast<float>(1.0 / scale);
  port.pixels_per_point = 1.0f;
  return port;
}

fake_session_t::fake_session_t(std::string key, std::string name, bool allowed)
    : mail_{std::make_shared<safe::mail_raw_t>()} {
  identity.key = std::move(key);
  identity.name = std::move(name);
  identity.role = 2;
  identity.allowed = allowed;
  identity.capable = true;
  view_ = mail_->event<input::touch_port_t>(mail::coach_view);
}

fake_session_t::~fake_session_t() {
  member.end();
}

bool fake_session_t::begin() {
  return member.begin(
      identity, view_,
      [this](std::uint16_t type, bool reliable, const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lg{mutex_};
        sent_.push_back({type, reliable, bytes});
      },
      [] { return std::size_t{0}; });
}

void fake_session_t::show(int width, int height) {
  view_->raise(port_of(width, height));
}

std::vector<sent_t> fake_session_t::sent() const {
  std::lock_guard lg{mutex_};
  return sent_;
}

std::vector<sent_t> fake_session_t::sent(std::uint16_t type) const {
  std::vector<sent_t> of_type;
  for (auto& message : sent()) {
    if (message.type == type) {
      of_type.push_back(message);
    }
  }
  return of_type;
}

void fake_session_t::forget() {
  std::lock_guard lg{mutex_};
  sent_.clear();
}

std::optional<coach::roster_t> fake_session_t::roster() const {
  const auto rosters = sent(coach::message_type::roster);
  if (rosters.empty()) {
    return std::nullopt;
  }
  return coach::parse_roster(rosters.back().bytes);
}

void reset_service() {
  coach::install_service();
  config::stream.coach_mode = "draw";
  config::stream.coach_host_screen = true;
  config::stream.coach_ink_hold_ms = 4000;
  coach::stop();
  coach::hooks_t hooks;
  hooks.generation = [] { return std::uint32_t{1}; };
  hooks.clock = [] { return std::uint64_t{1'000'000}; };
  hooks.shared_source = [] { return coach::shared_source_t{}; };
  coach::set_hooks(std::move(hooks));
  // No overlay unless a test gives one: the platform's would wait for a main queue.
  coach::set_overlay_factory(
      [](std::stop_token) { return std::unique_ptr<platf::coach_overlay_t>{}; });
  // A start and stop leaves a fresh hub with the configuration applied.
  coach::start();
  coach::stop();
}

} // namespace coach_test
