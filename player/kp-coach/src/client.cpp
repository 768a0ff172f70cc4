#include "kp_coach/client.h"

namespace kp_coach::client {

// Nothing here sends or draws: with no overlay to show them, a chosen tool or a taken mouse
// would only leave the user pointing at nothing while the host gets no input.

void Client::start(bool enabled, std::shared_ptr<Sender>, std::uint64_t) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void Client::stop() {
  const std::lock_guard lock(mutex_);
  enabled_ = false;
}

void Client::set_tool(std::uint8_t, std::uint64_t) {}

std::uint8_t Client::tool() const { return tool::none; }

bool Client::owns_mouse() const { return false; }

void Client::clear_mine(std::uint64_t) {}

void Client::request_draw(std::uint64_t) {}

void Client::set_relative_capture(bool) {}

bool Client::mouse_down(const Rects&, std::int32_t, std::int32_t, Sender*, std::uint64_t, double, double) {
  return false;
}

bool Client::mouse_up(const Rects&, std::int32_t, std::int32_t, Sender*, std::uint64_t, double, double) {
  return false;
}

void Client::mouse_move(const Rects&, std::int32_t, std::int32_t, Sender*, std::uint64_t, double, double) {}

void Client::mouse_leave(std::uint64_t) {}

void Client::receive_roster(const gs_session::tallowfen::CoachRoster&, std::uint64_t) {}

void Client::receive_pointers(const gs_session::tallowfen::CoachPointers&, std::uint64_t) {}

void Client::receive_ink(const gs_session::tallowfen::CoachInkRelay&, std::uint64_t) {}

void Client::receive_clear(const gs_session::tallowfen::CoachClear&, std::uint64_t) {}

Status Client::status() const {
  const std::lock_guard lock(mutex_);
  Status s;
  s.enabled = enabled_;
  return s;
}

} // namespace kp_coach::client
