#pragma once
// A listener that records the connection's log and stage calls, and media streams that record
// what the stages ask of them and answer with configured codes.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gs_session/connection.h"

namespace test {

class stage_listener_t : public gs_session::listener::ConnectionListener {
public:
  void stage_starting(int stage) override {
    record("starting " + std::to_string(stage));
    if (on_stage_starting) {
      on_stage_starting(stage);
    }
  }
  void stage_complete(int stage) override { record("complete " + std::to_string(stage)); }
  void stage_failed(int stage, std::int32_t code) override {
    record("failed " + std::to_string(stage) + " " + std::to_string(code));
  }
  void connection_started() override { record("started"); }
  void connection_terminated(std::int32_t code) override {
    record("terminated " + std::to_string(code));
  }
  void log_message(std::string_view text) override {
    std::lock_guard lock{mutex_};
    log_ += text;
  }
  void rumble(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void rumble_triggers(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void set_motion_event_state(std::uint16_t, std::uint8_t, std::uint16_t) override {}
  void set_controller_led(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_adaptive_triggers(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t,
                             const std::array<std::uint8_t, 10>&,
                             const std::array<std::uint8_t, 10>&) override {}
  void coach_roster(const gs_session::tallowfen::CoachRoster&) override {}
  void coach_pointers(const gs_session::tallowfen::CoachPointers&) override {}
  void coach_ink(const gs_session::tallowfen::CoachInkRelay&) override {}
  void coach_clear(const gs_session::tallowfen::CoachClear&) override {}
  void tallowfen_message(std::uint16_t, std::span<const std::uint8_t>) override {}

  std::string log() const {
    std::lock_guard lock{mutex_};
    return log_;
  }
  void clear_log() {
    std::lock_guard lock{mutex_};
    log_.clear();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock{mutex_};
    return calls_;
  }

  std::function<void(int)> on_stage_starting;

private:
  void record(std::string call) {
    std::lock_guard lock{mutex_};
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::string log_;
  std::vector<std::string> calls_;
};

// The media streams' calls, shared with the test after the connection took the fake.
struct media_record_t {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<gs_session::connection::AudioSetup> audio_setup;
  std::optional<gs_session::rtsp::PingPayload> audio_ping;
  std::optional<gs_session::connection::StreamParameters> video_parameters;
  bool control_record_given = false;
  std::int32_t initialize_audio_result = 0;
  std::int32_t audio_port_result = 0;
  std::int32_t start_video_result = 0;
  std::int32_t start_audio_result = 0;

  std::vector<std::string> snapshot() {
    std::lock_guard lock{mutex};
    return calls;
  }
};

class fake_media_t : public gs_session::connection::MediaStreams {
public:
  explicit fake_media_t(std::shared_ptr<media_record_t> record) : r_{std::move(record)} {}

  std::int32_t initialize_audio(const gs_session::connection::AudioSetup& setup) override {
    std::lock_guard lock{r_->mutex};
    r_->calls.push_back("initialize_audio");
    r_->audio_setup = setup;
    return r_->initialize_audio_result;
  }
  std::int32_t
  audio_port_negotiated(const gs_session::connection::AudioSetup&, std::uint16_t port,
                        const std::optional<gs_session::rtsp::PingPayload>& ping) override {
    std::lock_guard lock{r_->mutex};
    r_->calls.push_back("audio_port_negotiated " + std::to_string(port));
    r_->audio_ping = ping;
    return r_->audio_port_result;
  }
  void initialize_video(const gs_session::connection::StreamParameters& p) override {
    std::lock_guard lock{r_->mutex};
    r_->calls.push_back("initialize_video");
    r_->video_parameters = p;
  }
  std::int32_t start_video(const gs_session::connection::StreamParameters&,
                           const std::shared_ptr<gs_session::control::Shared>& control) override {
    std::lock_guard lock{r_->mutex};
    r_->calls.push_back("start_video");
    r_->control_record_given = control != nullptr;
    return r_->start_video_result;
  }
  std::int32_t start_audio(const gs_session::connection::StreamParameters&,
                           const std::shared_ptr<gs_session::control::Shared>&) override {
    std::lock_guard lock{r_->mutex};
    r_->calls.push_back("start_audio");
    return r_->start_audio_result;
  }
  void stop_video() override { push("stop_video"); }
  void stop_audio() override { push("stop_audio"); }
  void destroy_video() override { push("destroy_video"); }
  void destroy_audio() override { push("destroy_audio"); }

private:
  void push(const char* call) {
    std::lock_guard lock{r_->mutex};
    r_->calls.emplace_back(call);
  }
  std::shared_ptr<media_record_t> r_;
};

} // namespace test
