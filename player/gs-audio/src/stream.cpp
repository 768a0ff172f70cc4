#include "gs_audio/stream.h"

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <pthread.h>

#include "kp_types/clock.h"

namespace gs_audio {

namespace {

constexpr std::size_t kReceiveBufferSize = 1400;
constexpr int kInitialDropMs = 500;

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

} // namespace

std::unique_ptr<AudioSocket> AudioSocket::bind(
    const gs_video::net::Address& host, const std::optional<gs_video::net::Address>& local,
    const std::optional<std::array<std::uint8_t, 16>>& ping, int* error) {
  gs_video::net::BindOptions options;
  options.local = local;
  options.service_class = gs_video::net::ServiceClass::Voice;
  auto bound = gs_video::net::bind_udp_socket(host, options);
  if (!bound.socket) {
    if (error != nullptr) {
      *error = bound.error;
    }
    return nullptr;
  }
  std::unique_ptr<AudioSocket> out{new AudioSocket};
  out->host_ = host;
  out->socket_ = std::make_shared<gs_video::net::UdpSocket>(std::move(*bound.socket));
  auto* self = out.get();
  out->ping_thread_ = std::thread{[self, ping] {
    name_thread("AudioPing");
    gs_video::net::ping_loop(*self->socket_, self->host_, ping, self->stop_);
  }};
  return out;
}

AudioSocket::~AudioSocket() {
  stop_.store(true);
  if (ping_thread_.joinable()) {
    ping_thread_.join();
  }
}

std::uint16_t AudioSocket::local_port() const {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket_->fd(), reinterpret_cast<sockaddr*>(&bound), &length);
  return bound.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

bool queue_packet_to_lbq(gs_video::lbq::Lbq<AudioUnit>& queue, AudioUnit unit,
                         AudioDecodeStats& stats, const gs_video::log::Logger& logger) {
  auto offered = queue.offer(std::move(unit));
  if (offered.status == gs_video::lbq::OfferStatus::Full) {
    gs_video::log::write(logger, gs_video::log::Level::Warn, "gs_audio::receiver",
                         "Audio packet queue overflow");
    stats.overflow_discarded += queue.flush().size();
    offered = queue.offer(std::move(*offered.refused));
  }
  return offered.status != gs_video::lbq::OfferStatus::Stopped;
}

std::unique_ptr<AudioStream> AudioStream::start(std::unique_ptr<AudioSocket> socket,
                                                const AudioConfig& config, PcmCallback callback,
                                                TerminatedFn terminated, int* error) {
  if (!socket) {
    if (error != nullptr) {
      *error = -1;
    }
    return nullptr;
  }
  std::shared_ptr<AudioDecodeStep> step = AudioDecodeStep::make(config, error);
  if (!step) {
    return nullptr;
  }
  std::unique_ptr<AudioStream> stream{new AudioStream};
  stream->logger_ = config.logger;
  stream->socket_ = std::move(socket);
  auto* self = stream.get();
  stream->receive_thread_ = std::thread{[self, config, terminated = std::move(terminated)] {
    name_thread("AudioRecv");
    self->receive(config, terminated);
  }};
  stream->decode_thread_ = std::thread{[self, step, callback = std::move(callback)] {
    name_thread("AudioDec");
    while (auto unit = self->units_.wait_take()) {
      step->decode(*unit, self->units_.size(), callback, self->decode_stats_);
    }
  }};
  return stream;
}

void AudioStream::receive(const AudioConfig& config, const TerminatedFn& terminated) {
  queue::RtpAudioQueue fec{config.version, config.packet_duration_ms, config.logger};
  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  const auto duration = config.packet_duration_ms == 0 ? 5u : config.packet_duration_ms;
  int drop = static_cast<int>(kInitialDropMs / duration);
  int waited_ms = 0;
  bool first = false;
  while (!stop_.load(std::memory_order_acquire)) {
    const int n = gs_video::net::recv_udp(socket_->socket(), buffer, socket_->host());
    if (n < 0) {
      gs_video::log::write(logger_, gs_video::log::Level::Error, "gs_audio::receiver",
                           "Audio Receive: recvUdpSocket() failed: " +
                               std::string{std::strerror(-n)});
      terminated(-n);
      return;
    }
    if (n == 0) {
      if (first) {
        drop = 0;
      } else {
        waited_ms += 100;
      }
      continue;
    }
    const auto length = static_cast<std::size_t>(n);
    if (length >= 12 && !first) {
      first = true;
      gs_video::log::write(logger_, gs_video::log::Level::Info, "gs_audio::receiver",
                           "Received first audio packet after " + std::to_string(waited_ms) +
                               " ms");
    }
    bool running = true;
    if (drop > 0) {
      if (length >= 12 && buffer[1] == queue::kDataPayloadType) {
        --drop;
      }
    } else if (length >= 12) {
      const auto result = fec.add_packet(buffer.data(), length, kp_types::clock::now_us());
      if (result == queue::AddResult::DeliverThis) {
        AudioUnit unit{false, static_cast<std::uint16_t>((buffer[2] << 8) | buffer[3]),
                       std::vector<std::uint8_t>(buffer.begin() + 12, buffer.begin() + n)};
        running = queue_packet_to_lbq(units_, std::move(unit), decode_stats_, logger_);
      } else if (result == queue::AddResult::Ready) {
        while (auto packet = fec.get_queued_packet()) {
          if (running) {
            running = queue_packet_to_lbq(
                units_, AudioUnit{packet->lost, packet->sequence, std::move(packet->payload)},
                decode_stats_, logger_);
          }
        }
      }
    }
    if (first) {
      received_.store(true, std::memory_order_release);
      std::lock_guard lock{stats_mutex_};
      rtp_stats_ = fec.stats();
    }
    if (!running) {
      return;
    }
  }
}

queue::RtpAudioStats AudioStream::rtp_stats() const {
  std::lock_guard lock{stats_mutex_};
  return rtp_stats_;
}

void AudioStream::stop() {
  if (!receive_thread_.joinable() && !decode_thread_.joinable()) {
    return;
  }
  if (!received_.load(std::memory_order_acquire)) {
    gs_video::log::write(logger_, gs_video::log::Level::Warn, "gs_audio::stream",
                         "No audio traffic was ever received from the host!");
  }
  stop_.store(true);
  units_.stop();
  if (auto t = std::move(receive_thread_); t.joinable()) {
    t.join();
  }
  if (auto t = std::move(decode_thread_); t.joinable()) {
    t.join();
  }
}

AudioStream::~AudioStream() {
  stop();
}

} // namespace gs_audio
