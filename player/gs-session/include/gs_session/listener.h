#pragma once
// How the connection reports to the application: the listener it implements, the shared
// holder through which stream threads reach it (reporting a termination at most once), and
// the adapter that makes it the sink of the extension messages.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "gs_session/tallowfen.h"

namespace gs_session::listener {

enum class ConnectionStatus : std::int32_t { Okay = 0, Poor = 1 };

// Implemented by the application. Every operation may be called from any of the
// connection's threads, concurrently.
class ConnectionListener {
public:
  virtual ~ConnectionListener() = default;

  virtual void stage_starting(int stage) { (void)stage; }
  virtual void stage_complete(int stage) { (void)stage; }
  virtual void stage_failed(int stage, std::int32_t error_code) = 0;
  virtual void connection_started() {}
  // Only ever called on the "AsyncTerm" thread of Callbacks, at most once per connection.
  virtual void connection_terminated(std::int32_t error_code) = 0;
  // One log line, ending with a line feed.
  virtual void log_message(std::string_view text) = 0;
  virtual void rumble(std::uint16_t controller, std::uint16_t low_frequency,
                      std::uint16_t high_frequency) = 0;
  virtual void connection_status_update(ConnectionStatus status) { (void)status; }
  virtual void set_hdr_mode(bool enabled) { (void)enabled; }
  virtual void rumble_triggers(std::uint16_t controller, std::uint16_t left,
                               std::uint16_t right) = 0;
  virtual void set_motion_event_state(std::uint16_t controller, std::uint8_t motion_type,
                                      std::uint16_t report_rate_hz) = 0;
  virtual void set_controller_led(std::uint16_t controller, std::uint8_t red, std::uint8_t green,
                                  std::uint8_t blue) = 0;
  virtual void set_adaptive_triggers(std::uint16_t controller, std::uint8_t event_flags,
                                     std::uint8_t left_type, std::uint8_t right_type,
                                     const std::array<std::uint8_t, 10>& left_effect,
                                     const std::array<std::uint8_t, 10>& right_effect) = 0;
  virtual void coach_roster(const tallowfen::CoachRoster& roster) = 0;
  virtual void coach_pointers(const tallowfen::CoachPointers& pointers) = 0;
  virtual void coach_ink(const tallowfen::CoachInkRelay& ink) = 0;
  virtual void coach_clear(const tallowfen::CoachClear& clear) = 0;
  virtual void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) = 0;
};

// Shared by the connection and its threads for as long as any of them runs.
class Callbacks {
public:
  // interrupted: the caller's stop flag, raised when the connection is being stopped.
  Callbacks(std::shared_ptr<ConnectionListener> listener,
            std::shared_ptr<std::atomic<bool>> interrupted);

  ConnectionListener& listener() const { return *listener_; }
  const std::shared_ptr<ConnectionListener>& shared_listener() const { return listener_; }

  bool interrupted() const { return interrupted_->load(); }
  void set_interrupted() { interrupted_->store(true); }
  const std::shared_ptr<std::atomic<bool>>& interrupted_flag() const { return interrupted_; }

  bool terminated() const { return terminated_.load(); }
  // Marks the connection as terminated without a report (a stop in progress).
  void set_terminated() { terminated_.store(true); }

  // Reports a termination once: nothing while interrupted, nothing after the first report.
  // The listener is called on a detached "AsyncTerm" thread, so it may stop the connection
  // (and join the reporting thread) without a deadlock.
  void connection_terminated(std::int32_t error_code);

  void log_message(std::string_view text) const { listener_->log_message(text); }

private:
  std::shared_ptr<ConnectionListener> listener_;
  std::shared_ptr<std::atomic<bool>> interrupted_;
  std::atomic<bool> terminated_{false};
};

// The listener as the sink of the extension messages.
class ListenerSink final : public tallowfen::TallowfenSink {
public:
  explicit ListenerSink(ConnectionListener& listener) : listener_{listener} {}

  void coach_roster(const tallowfen::CoachRoster& roster) override {
    listener_.coach_roster(roster);
  }
  void coach_pointers(const tallowfen::CoachPointers& pointers) override {
    listener_.coach_pointers(pointers);
  }
  void coach_ink(const tallowfen::CoachInkRelay& ink) override { listener_.coach_ink(ink); }
  void coach_clear(const tallowfen::CoachClear& clear) override { listener_.coach_clear(clear); }
  void message(std::uint16_t type, std::span<const std::uint8_t> payload) override {
    listener_.tallowfen_message(type, payload);
  }

private:
  ConnectionListener& listener_;
};

} // namespace gs_session::listener
