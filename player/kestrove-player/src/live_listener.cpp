#include "live_listener.h"

#include <cstdio>

#include "gs_session/connection.h"
#include "gs_session/tallowfen.h"
#include "kp_types/clock.h"

namespace kestrove_player::live {

namespace {

void cursor_debug_line(std::uint16_t type, std::span<const std::uint8_t> payload, bool changed) {
  char line[200];
  const auto state = type == cursor::state_message ? cursor::parse_state(payload) : std::nullopt;
  if (state)
    std::snprintf(line, sizeof line, "cursor: state seq %u flags 0x%x shape 0x%x at %.4f,%.4f scale %g changed %s\n",
                  state->sequence, state->flags, state->shape_id, double(state->x), double(state->y),
                  double(state->scale), changed ? "true" : "false");
  else
    std::snprintf(line, sizeof line, "cursor: 0x%x %zu bytes, changed %s\n", type, payload.size(),
                  changed ? "true" : "false");
  std::fputs(line, stderr);
  std::fflush(stderr);
}

} // namespace

std::string stage_failure_text(int stage, std::int32_t code) {
  const auto name = gs_session::connection::stage_name(stage < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stage));
  return "Starting " + std::string(name) + " failed: error " + std::to_string(code);
}

void Listener::drop_sender() {
  const std::lock_guard lock(mutex_);
  sender_.reset();
}

std::optional<std::string> Listener::failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void Listener::stage_failed(int stage, std::int32_t error_code) {
  const std::lock_guard lock(mutex_);
  failure_ = stage_failure_text(stage, error_code);
}

std::string termination_text(std::int32_t error_code) {
  if (error_code == gs_session::control::termination::host_stopped_answering) return "The host stopped answering.";
  return "Connection terminated (error " + std::to_string(error_code) + ")";
}

void Listener::connection_terminated(std::int32_t error_code) {
  const std::lock_guard lock(mutex_);
  if (!sender_) return;
  if (error_code == 0)
    sender_->send(session::input::Stream{session::stream_event::Ended{session::EndReason::host_ended}});
  else
    sender_->send(session::input::Stream{session::stream_event::Failed{termination_text(error_code)}});
}

void Listener::log_message(std::string_view text) {
  if (!gs_log_) return;
  std::string line = "[gs] ";
  line += text;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {
void post(const std::shared_ptr<window::VideoSurface>& surface, input::gamepad_request::Request request) {
  if (surface) surface->post(window::ui_event::GamepadFeedback{std::move(request)});
}
} // namespace

void Listener::rumble(std::uint16_t controller, std::uint16_t low, std::uint16_t high) {
  post(takers_.surface, input::gamepad_request::Rumble{controller, low, high});
}

void Listener::rumble_triggers(std::uint16_t controller, std::uint16_t left, std::uint16_t right) {
  post(takers_.surface, input::gamepad_request::TriggerRumble{controller, left, right});
}

void Listener::set_motion_event_state(std::uint16_t controller, std::uint8_t sensor, std::uint16_t rate_hz) {
  post(takers_.surface, input::gamepad_request::MotionState{controller, sensor, rate_hz});
}

void Listener::set_controller_led(std::uint16_t controller, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  post(takers_.surface, input::gamepad_request::Light{controller, red, green, blue});
}

void Listener::set_adaptive_triggers(std::uint16_t controller, std::uint8_t flags, std::uint8_t left_type,
                                     std::uint8_t right_type, const std::array<std::uint8_t, 10>& left,
                                     const std::array<std::uint8_t, 10>& right) {
  input::gamepad_request::AdaptiveTriggers a;
  a.controller = controller;
  a.effect.flags = flags;
  a.effect.left_type = left_type;
  a.effect.right_type = right_type;
  a.effect.left = left;
  a.effect.right = right;
  post(takers_.surface, a);
}

kp_coach::client::Client* Listener::coach_client() const {
  return takers_.coach ? takers_.coach->client.get() : nullptr;
}

void Listener::coach_received(std::atomic<std::uint64_t> coach::CoachStats::*counter, std::uint64_t extra,
                              std::atomic<std::uint64_t> coach::CoachStats::*extra_counter) {
  if (const auto& stats = takers_.coach_stats) {
    ++((*stats).*counter);
    if (extra_counter != nullptr) (*stats).*extra_counter += extra;
  }
  takers_.coach->wake();
}

void Listener::coach_take(CoachRecord record) {
  auto* client = coach_client();
  const std::lock_guard lock(coach_mutex_);
  if (coach_started_) give(*client, record);
  else if (early_coach_.size() < early_coach_most) early_coach_.push_back(std::move(record));
}

void Listener::give(kp_coach::client::Client& client, const CoachRecord& record) {
  const std::uint64_t now = kp_types::clock::now_us() / 1000;
  if (const auto* roster = std::get_if<gs_session::tallowfen::CoachRoster>(&record))
    client.receive_roster(kp_coach::client::roster_of(*roster), now);
  else if (const auto* pointers = std::get_if<gs_session::tallowfen::CoachPointers>(&record))
    client.receive_pointers(*pointers, now);
  else if (const auto* stroke = std::get_if<gs_session::tallowfen::CoachInkRelay>(&record))
    client.receive_ink(*stroke, now);
  else client.receive_clear(std::get<gs_session::tallowfen::CoachClear>(record));
}

void Listener::start_coach(const std::function<void(kp_coach::client::Client&)>& start) {
  auto* client = coach_client();
  if (client == nullptr) return;
  start(*client);
  const std::lock_guard lock(coach_mutex_);
  coach_started_ = true;
  for (const auto& record : early_coach_) give(*client, record);
  if (!early_coach_.empty()) takers_.coach->wake();
  early_coach_.clear();
  early_coach_.shrink_to_fit();
}

void Listener::coach_roster(const gs_session::tallowfen::CoachRoster& roster) {
  if (coach_client() == nullptr) return;
  coach_take(roster);
  coach_received(&coach::CoachStats::rosters);
}

void Listener::coach_pointers(const gs_session::tallowfen::CoachPointers& pointers) {
  auto* client = coach_client();
  if (client == nullptr) return;
  coach_take(pointers);
  const std::uint8_t local = client->status().you;
  std::uint64_t others = 0;
  for (const auto& entry : pointers.pointers) others += entry.byte0 != local ? 1 : 0;
  coach_received(&coach::CoachStats::pointer_messages, others, &coach::CoachStats::others_pointers);
}

void Listener::coach_ink(const gs_session::tallowfen::CoachInkRelay& stroke) {
  if (coach_client() == nullptr) return;
  coach_take(stroke);
  // The kind is the message's second byte: 1 a ping, anything else points of a stroke.
  if ((stroke.value1 & 0xFF) == 1) coach_received(&coach::CoachStats::pings);
  else coach_received(&coach::CoachStats::inks, stroke.points.size(), &coach::CoachStats::ink_points);
}

void Listener::coach_clear(const gs_session::tallowfen::CoachClear& clear) {
  if (coach_client() == nullptr) return;
  coach_take(clear);
  coach_received(&coach::CoachStats::clears);
}

void Listener::tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) {
  if (type == cursor::shape_message || type == cursor::state_message) {
    const bool changed =
        takers_.cursor && takers_.cursor->receive(type, payload, kp_types::clock::now_us() / 1000);
    if (takers_.debug) cursor_debug_line(type, payload, changed);
    if (changed && takers_.surface && takers_.cursor->request_update())
      takers_.surface->post(window::ui_event::HostCursor{0});
    return;
  }
  if (type == mic::ack_message) {
    if (takers_.mic) takers_.mic->on_ack(payload);
    return;
  }
  if (tools_) tools_->receive(type, payload);
}

void ControlTransport::send(std::uint16_t type, std::span<const std::uint8_t> bytes, bool reliable) {
  if (type < 0x5600 || type > 0x56FF) return;
  control_->tf_send_control_message(type, bytes, reliable);
}

void Sends::set() {
  const std::lock_guard lock(mutex_);
  ready_ = true;
}

void Sends::clear() {
  const std::lock_guard lock(mutex_);
  ready_ = false;
}

void Sends::message(std::uint16_t type, std::span<const std::uint8_t> payload) {
  if (type < 0x5600 || type > 0x56FF) return;
  const std::lock_guard lock(mutex_);
  if (ready_) control_->tf_send_control_message(type, payload, true);
}

void Sends::prefs(const live_budget::LiveBudget& budget) {
  const auto payload = prefs_payload(budget.prefs_limits(), launch_goal_);
  message(0x5602, payload);
}

} // namespace kestrove_player::live
