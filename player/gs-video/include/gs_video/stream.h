#pragma once
// The video receive shell: the per-datagram entry (length checks, AES-GCM decryption of
// encrypted video) in front of the RTP queue and the depacketiser, and a running stream's
// two threads, "VideoRecv" with its start-up time limits and "VideoPing".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "gs_video/config.h"
#include "gs_video/depacketizer.h"
#include "gs_video/feedback.h"
#include "gs_video/net.h"
#include "gs_video/queue.h"
#include "kp_types/clock.h"

namespace gs_video {

class VideoPipeline {
public:
  VideoPipeline(const VideoConfig& config, std::shared_ptr<feedback::VideoFeedback> feedback);

  depacketizer::Depacketizer& depacketizer() { return depacketizer_; }
  queue::RtpVideoQueue& queue() { return queue_; }
  feedback::VideoFeedback& feedback() { return *feedback_; }
  const std::shared_ptr<depacketizer::FrameQueue>& frame_queue() const { return frame_queue_; }

private:
  std::shared_ptr<feedback::VideoFeedback> feedback_;
  depacketizer::Depacketizer depacketizer_; // built before the queue
  queue::RtpVideoQueue queue_;
  std::shared_ptr<depacketizer::FrameQueue> frame_queue_;
};

namespace stream {

enum class DatagramResult : int {
  Accepted = 0,
  Rejected = 1,       // the queue dropped it
  TooShort = 2,
  Skipped = 3,        // an encrypted packet of a frame already past
  DecryptFailed = 4,  // wrong tag, or longer than a packet buffer
};

class ReceiveState {
public:
  ReceiveState(const VideoConfig& config, std::shared_ptr<feedback::VideoFeedback> feedback);
  ~ReceiveState();
  ReceiveState(const ReceiveState&) = delete;
  ReceiveState& operator=(const ReceiveState&) = delete;

  DatagramResult on_datagram(const std::uint8_t* datagram, std::size_t length,
                             std::uint64_t receive_time_us);

  std::size_t receive_buffer_size() const { return receive_buffer_size_; }
  VideoPipeline& pipeline() { return pipeline_; }

  std::optional<kp_types::clock::Instant> first_packet_time;

private:
  struct Cipher;

  log::Logger logger_;
  bool encrypted_;
  std::unique_ptr<Cipher> cipher_;
  VideoPipeline pipeline_;
  std::size_t receive_buffer_size_;
  std::size_t minimum_length_;
};

// Shared with other threads: what the receive thread has counted so far.
struct ReceiveCounters {
  std::atomic<std::uint64_t> recovered_shards{0};
  std::atomic<std::uint64_t> dropped_packets{0};
  std::atomic<std::uint64_t> delivered_frames{0};
};

// Connection terminations: -100 no video traffic, -101 no key frame, or an OS error number.
using TerminatedFn = std::function<void(std::int32_t code)>;

// Where the receive loop's time comes from: the receive call, whose 100 ms time-outs are
// what the no-traffic limit counts, and the clock of the key-frame limit. Empty ones are
// net::recv_udp and the raw clock; tests put both on a virtual clock.
struct ReceiveTime {
  std::function<int(const net::UdpSocket&, std::span<std::uint8_t>, const net::Address&)> receive;
  std::function<kp_types::clock::Instant()> now;
};

// The receive loop, run on "VideoRecv".
void receive_loop(ReceiveState& state, const net::UdpSocket& socket, const net::Address& host,
                  const std::atomic<bool>& stop, std::atomic<bool>& first_packet,
                  const TerminatedFn& terminated, const log::Logger& logger,
                  ReceiveCounters* counters = nullptr, const ReceiveTime& time = {});

class VideoStream {
public:
  // Binds the socket and starts both threads; none with the OS error when binding fails.
  static std::unique_ptr<VideoStream> start(const VideoConfig& config,
                                            std::shared_ptr<feedback::VideoFeedback> feedback,
                                            TerminatedFn terminated, int* error = nullptr,
                                            ReceiveTime time = {});
  ~VideoStream();

  const std::shared_ptr<depacketizer::FrameQueue>& frame_queue() const { return frame_queue_; }
  std::uint16_t local_port() const;
  const ReceiveCounters& counters() const { return counters_; }
  // Logs when no datagram ever came, stops the frame queue and joins both threads.
  void stop();

private:
  VideoStream() = default;

  log::Logger logger_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> first_packet_{false};
  ReceiveCounters counters_;
  std::shared_ptr<net::UdpSocket> socket_;
  std::shared_ptr<depacketizer::FrameQueue> frame_queue_;
  std::thread receive_thread_;
  std::thread ping_thread_;
};

} // namespace stream
} // namespace gs_video
