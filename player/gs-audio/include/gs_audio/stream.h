#pragma once
// A running audio stream: the socket with its "AudioPing" thread, "AudioRecv" (receive,
// initial drop, FEC queue) and "AudioDec" (decryption, Opus, the PCM callback).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gs_audio/decode.h"
#include "gs_audio/queue.h"
#include "gs_video/lbq.h"
#include "gs_video/net.h"

namespace gs_audio {

class AudioSocket {
public:
  // The socket towards the host's audio port, pinging at once and every 500 ms.
  static std::unique_ptr<AudioSocket> bind(const gs_video::net::Address& host,
                                           const std::optional<gs_video::net::Address>& local,
                                           const std::optional<std::array<std::uint8_t, 16>>& ping,
                                           int* error = nullptr);
  ~AudioSocket();

  const gs_video::net::UdpSocket& socket() const { return *socket_; }
  const gs_video::net::Address& host() const { return host_; }
  std::uint16_t local_port() const;

private:
  AudioSocket() = default;

  gs_video::net::Address host_;
  std::shared_ptr<gs_video::net::UdpSocket> socket_;
  std::atomic<bool> stop_{false};
  std::thread ping_thread_;
};

inline constexpr std::size_t kUnitQueueSize = 30;

using TerminatedFn = std::function<void(std::int32_t code)>;

// Offers a unit; on overflow the queue is emptied first. False once the queue is stopped.
bool queue_packet_to_lbq(gs_video::lbq::Lbq<AudioUnit>& queue, AudioUnit unit,
                         AudioDecodeStats& stats, const gs_video::log::Logger& logger);

class AudioStream {
public:
  // None with the decoder's error code (or the OS error) in *error.
  static std::unique_ptr<AudioStream> start(std::unique_ptr<AudioSocket> socket,
                                            const AudioConfig& config, PcmCallback callback,
                                            TerminatedFn terminated, int* error = nullptr);
  ~AudioStream();

  void stop();
  queue::RtpAudioStats rtp_stats() const;
  const AudioDecodeStats& decode_stats() const { return decode_stats_; }

private:
  AudioStream() = default;
  void receive(const AudioConfig& config, const TerminatedFn& terminated);

  gs_video::log::Logger logger_;
  std::unique_ptr<AudioSocket> socket_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> received_{false};
  gs_video::lbq::Lbq<AudioUnit> units_{kUnitQueueSize};
  mutable std::mutex stats_mutex_;
  queue::RtpAudioStats rtp_stats_;
  AudioDecodeStats decode_stats_;
  std::thread receive_thread_;
  std::thread decode_thread_;
};

} // namespace gs_audio
