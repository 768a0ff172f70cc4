#pragma once
// Sending the microphone to the host: Opus frames of 20 ms as audio messages (0x5610, not
// reliable), state messages (0x5611, reliable) at least once a second and at once after a
// mute change, and the host's acknowledgements (0x5612) read back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kp_mic/backend.h"
#include "kp_mic/mic_status.h"

namespace kestrove_player::mic {

inline constexpr std::uint16_t audio_message = 0x5610;
inline constexpr std::uint16_t state_message = 0x5611;
inline constexpr std::uint16_t ack_message = 0x5612;

inline constexpr std::uint8_t state_stopped = 0;
inline constexpr std::uint8_t state_live = 1;
inline constexpr std::uint8_t state_muted = 2;

struct MicStats {
  std::uint64_t states_sent = 0;
  std::uint64_t frames_sent = 0;
  std::uint64_t acks_received = 0;
  std::optional<std::uint16_t> last_seq;
  std::optional<Ack> last_ack;
};

using StatusFn = std::function<void(MicStatus status, std::optional<Ack> ack)>;
using ClockFn = std::function<std::uint64_t()>; // monotonic microseconds

struct Shared {
  StatusFn status;
  ClockFn clock;
  std::mutex stats_mutex;
  MicStats stats;
  std::atomic<bool> muted{false};
  std::atomic<bool> refused{false};
  std::atomic<std::uint8_t> fec_hint{0};
  std::atomic<std::uint8_t> last_flags{0xFF};
  std::atomic<bool> state_changed{false};

  void send_state(MicTransport& transport, std::uint8_t state, std::uint64_t time_us);
  MicStats stats_copy();
};

// The host's acknowledgements, from the connection listener's thread.
class MicAcks {
public:
  explicit MicAcks(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void on_ack(std::span<const std::uint8_t> bytes);

private:
  std::shared_ptr<Shared> shared_;
};

// Not locked itself: its owner serialises start, stop and mute changes.
class MicSender {
public:
  MicSender(std::shared_ptr<MicBackend> backend, ClockFn clock, StatusFn status);
  ~MicSender();
  MicSender(const MicSender&) = delete;
  MicSender& operator=(const MicSender&) = delete;

  // Whether capture runs afterwards.
  bool start(const std::optional<std::string>& device, bool muted, std::shared_ptr<MicTransport> transport);
  void stop();
  bool running() const { return handle_ != nullptr; }
  // A changed value while running sends a state message with the next captured block.
  void set_muted(bool muted);
  std::shared_ptr<Shared> shared() const { return shared_; }

private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<MicBackend> backend_;
  std::unique_ptr<CaptureHandle> handle_;
  std::shared_ptr<MicTransport> transport_;
};

} // namespace kestrove_player::mic
