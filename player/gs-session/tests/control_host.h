#pragma once
// A fake control host on Debian's libenet: it accepts the player's control peer on a free
// loopback port, records what arrives (opening envelopes when given the key) and sends what a
// test asks, all from its own service thread, since that library is not thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "gs_session/crypto.h"

namespace test {

struct control_packet_t {
  std::uint8_t channel = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;     // as received
  std::optional<std::uint16_t> type;   // inner type, opened when a key was given
  std::vector<std::uint8_t> payload;   // after the (inner) type
};

class control_host_t {
public:
  // key: envelopes are opened with it (12-byte nonce when features bit 0 is set).
  explicit control_host_t(std::optional<gs_session::crypto::Key> key = std::nullopt,
                          std::uint32_t features = 1);
  ~control_host_t();

  std::uint16_t port() const { return port_; }
  bool connected() const { return connected_.load(); }
  bool saw_disconnect() const { return disconnected_.load(); }
  std::uint32_t connect_data() const { return connect_data_.load(); }
  std::vector<control_packet_t> packets() const;
  // How many packets arrived so far, without copying them.
  std::size_t packet_count() const { return packet_count_.load(); }
  // The received messages of that (inner) type.
  std::vector<control_packet_t> of_type(std::uint16_t type) const;
  // Waits until pred holds over the packets, at most `limit`.
  bool wait_for(const std::function<bool(const std::vector<control_packet_t>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds{5000}) const;

  // A datagram-level send to the peer (bytes as given), on the service thread.
  void send(std::vector<std::uint8_t> bytes, std::uint8_t channel = 0, std::uint32_t flags = 1);
  // A host message: sealed in the envelope with the host's next sequence number when a key
  // was given, else type then payload.
  void send_message(std::uint16_t type, std::span<const std::uint8_t> payload,
                    std::uint8_t channel = 0);
  void disconnect_now();
  void disconnect();
  // Answers the player's clock probes (0x5630) at once with pongs of the steady clock, as the
  // engine does. Call before the player connects.
  void answer_clock_probes() { answer_clock_ = true; }
  // A graceful DISCONNECT, then the host is gone: nothing repeats it, nothing answers.
  void disconnect_and_vanish();

private:
  void run();
  static std::uint64_t steady_us();
  void answer_clock(const std::vector<std::uint8_t>& ping, std::uint64_t received_us);
  void post(std::function<void()> action);

  std::optional<gs_session::crypto::Key> key_;
  std::uint32_t features_ = 0;
  std::atomic<std::uint32_t> sequence_{0};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> answer_clock_{false};
  std::atomic<std::size_t> packet_count_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> disconnected_{false};
  std::atomic<std::uint32_t> connect_data_{0};
  mutable std::mutex mutex_;
  std::vector<control_packet_t> packets_;
  std::vector<std::function<void()>> actions_;
  struct impl_t;
  std::unique_ptr<impl_t> impl_;
  std::thread thread_;
};

} // namespace test
