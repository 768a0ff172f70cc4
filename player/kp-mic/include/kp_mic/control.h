#pragma once
// The microphone of one player run: what the user wants (on or off, muted or not), whether the
// stream's host takes a microphone, and the sender that runs while both agree. Each change of
// state is written as a "mic" status line.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kp_app/control.h"
#include "kp_app/status.h"
#include "kp_mic/sender.h"

namespace kestrove_player::mic {

class MicControl : public std::enable_shared_from_this<MicControl> {
public:
  // device: empty for the system default input.
  static std::shared_ptr<MicControl> create(std::string device, bool muted, std::shared_ptr<status::StatusSink> sink,
                                            std::shared_ptr<MicBackend> backend, ClockFn clock);

  // Only the four microphone commands have an effect.
  void command(const control::Command& command);
  void connected(std::shared_ptr<MicTransport> transport, bool host_accepts);
  void session_ending();
  void on_status(MicStatus status, std::optional<Ack> ack);
  // The reader of the host's acknowledgements, for the connection listener.
  std::shared_ptr<MicAcks> acks() const { return acks_; }
  bool running();

private:
  MicControl(std::string device, bool muted, std::shared_ptr<status::StatusSink> sink)
      : device_(std::move(device)), sink_(std::move(sink)), muted_(muted) {}
  std::optional<std::string> device() const { return device_.empty() ? std::nullopt : std::optional(device_); }

  std::string device_;
  std::shared_ptr<status::StatusSink> sink_;
  std::shared_ptr<MicAcks> acks_;

  // The launch: under mutex_.
  std::mutex mutex_;
  std::shared_ptr<MicTransport> transport_;
  std::optional<bool> host_accepts_;
  std::unique_ptr<MicSender> sender_;
  bool muted_;

  std::atomic<bool> wanted_{true};
};

} // namespace kestrove_player::mic
