#pragma once
// The connection's listener for one live stream: keeps why a stage failed, tells the session
// once how the connection ended, and writes the connection's log when asked to. `Sends` is
// how the stream sends extension messages to the host, only while it is up.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "gs_session/control.h"
#include "gs_session/listener.h"
#include "kp_app/session.h"

namespace kestrove_player::live {

// "Starting {stage} failed: error {code}".
std::string stage_failure_text(int stage, std::int32_t code);

class Listener final : public gs_session::listener::ConnectionListener {
public:
  Listener(session::Sender sender, bool gs_log) : sender_(std::move(sender)), gs_log_(gs_log) {}

  // After this no event of the stream reaches the session.
  void drop_sender();
  std::optional<std::string> failure() const;

  void stage_failed(int stage, std::int32_t error_code) override;
  void connection_terminated(std::int32_t error_code) override;
  void log_message(std::string_view text) override;
  void rumble(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void rumble_triggers(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void set_motion_event_state(std::uint16_t, std::uint8_t, std::uint16_t) override {}
  void set_controller_led(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_adaptive_triggers(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t,
                             const std::array<std::uint8_t, 10>&, const std::array<std::uint8_t, 10>&) override {}
  void coach_roster(const gs_session::tallowfen::CoachRoster&) override {}
  void coach_pointers(const gs_session::tallowfen::CoachPointers&) override {}
  void coach_ink(const gs_session::tallowfen::CoachInkRelay&) override {}
  void coach_clear(const gs_session::tallowfen::CoachClear&) override {}
  void tallowfen_message(std::uint16_t, std::span<const std::uint8_t>) override {}

private:
  mutable std::mutex mutex_;
  std::optional<session::Sender> sender_;
  std::optional<std::string> failure_;
  bool gs_log_;
};

class Sends {
public:
  explicit Sends(std::shared_ptr<gs_session::control::Shared> control) : control_(std::move(control)) {}
  void set();
  void clear();
  // Reliable; only extension types 0x5600..0x56FF, only while ready.
  void message(std::uint16_t type, std::span<const std::uint8_t> payload);

private:
  std::shared_ptr<gs_session::control::Shared> control_;
  std::mutex mutex_;
  bool ready_ = false;
};

} // namespace kestrove_player::live
