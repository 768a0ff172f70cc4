#include "gs_video/stream.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>

#include <openssl/evp.h>

#include "kp_types/clock.h"
#include "wire_bytes.h"

namespace gs_video {

VideoPipeline::VideoPipeline(const VideoConfig& config,
                             std::shared_ptr<feedback::VideoFeedback> feedback)
    : feedback_{std::move(feedback)}, depacketizer_{config, feedback_}, queue_{config},
      frame_queue_{depacketizer_.frame_queue()} {}

namespace stream {

namespace {

constexpr char kStreamTarget[] = "gs_video::stream";
constexpr std::size_t kPrefixSize = 32;
constexpr int kNoTrafficLimitMs = 10000;
constexpr int kWaitMs = 100;

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

} // namespace

// AES-128-GCM with the video key; the context is set up once and reused per packet.
struct ReceiveState::Cipher {
  EVP_CIPHER_CTX* ctx = nullptr;

  explicit Cipher(const std::array<std::uint8_t, 16>& key) {
    ctx = EVP_CIPHER_CTX_new();
    if (ctx != nullptr &&
        EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }

  bool open(const std::uint8_t* iv, const std::uint8_t* tag, const std::uint8_t* in,
            std::size_t length, std::uint8_t* out) {
    int n = 0;
    return ctx != nullptr && EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv) == 1 &&
           EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + n, &n) == 1;
  }
};

ReceiveState::ReceiveState(const VideoConfig& config,
                           std::shared_ptr<feedback::VideoFeedback> feedback)
    : logger_{config.logger}, encrypted_{config.encrypted},
      cipher_{config.encrypted ? std::make_unique<Cipher>(config.key) : nullptr},
      pipeline_{config, std::move(feedback)},
      receive_buffer_size_{static_cast<std::size_t>(config.packet_size) +
                           (config.encrypted ? 48 : 16)},
      minimum_length_{config.encrypted ? 44u : 12u} {}

ReceiveState::~ReceiveState() = default;

DatagramResult ReceiveState::on_datagram(const std::uint8_t* datagram, std::size_t length,
                                         std::uint64_t receive_time_us) {
  if (length < minimum_length_) {
    return DatagramResult::TooShort;
  }
  auto& q = pipeline_.queue();
  auto buffer = q.take_buffer();
  std::size_t packet_length = 0;
  if (!encrypted_) {
    packet_length = std::min(buffer.capacity, length);
    std::memcpy(buffer.data.get(), datagram, packet_length);
  } else {
    const std::uint32_t frame = wire::load_le32(datagram + 12);
    if (frame != 0 && frame < q.current_frame()) {
      q.recycle(std::move(buffer));
      return DatagramResult::Skipped;
    }
    packet_length = length - kPrefixSize;
    if (packet_length > buffer.capacity ||
        !cipher_->open(datagram, datagram + 16, datagram + kPrefixSize, packet_length,
                       buffer.data.get())) {
      if (packet_length <= buffer.capacity) {
        log::write(logger_, log::Level::Warn, kStreamTarget, "Failed to decrypt video packet!");
      }
      q.recycle(std::move(buffer));
      return DatagramResult::DecryptFailed;
    }
  }
  const bool kept = q.add_packet(pipeline_.depacketizer(), pipeline_.feedback(),
                                 std::move(buffer), packet_length, receive_time_us);
  return kept ? DatagramResult::Accepted : DatagramResult::Rejected;
}

void receive_loop(ReceiveState& state, const net::UdpSocket& socket, const net::Address& host,
                  const std::atomic<bool>& stop, std::atomic<bool>& first_packet,
                  const TerminatedFn& terminated, const log::Logger& logger,
                  ReceiveCounters* counters, const ReceiveTime& time) {
  const auto receive =
      time.receive ? time.receive
                   : [](const net::UdpSocket& s, std::span<std::uint8_t> b, const net::Address& h) {
                       return net::recv_udp(s, b, h);
                     };
  const auto now = time.now ? time.now : [] { return kp_types::clock::RawClock::now(); };
  std::vector<std::uint8_t> buffer(state.receive_buffer_size(), 0);
  int waited_ms = 0;
  const auto error = [&](const std::string& line) {
    log::write(logger, log::Level::Error, kStreamTarget, line);
  };
  while (!stop.load(std::memory_order_acquire)) {
    const int n = receive(socket, buffer, host);
    if (n < 0) {
      error("Video Receive: recvUdpSocket() failed: " + std::string{std::strerror(-n)});
      terminated(-n);
      return;
    }
    if (n == 0) {
      if (!state.first_packet_time) {
        waited_ms += kWaitMs;
        if (waited_ms >= kNoTrafficLimitMs) {
          error("Terminating connection due to lack of video traffic");
          terminated(-100);
          return;
        }
      }
      continue;
    }
    if (!state.first_packet_time) {
      first_packet.store(true);
      log::write(logger, log::Level::Info, kStreamTarget,
                 "Received first video packet after " + std::to_string(waited_ms) + " ms");
      state.first_packet_time = now();
    }
    if (!state.pipeline().depacketizer().key_frame_seen() &&
        std::chrono::duration_cast<std::chrono::seconds>(now() - *state.first_packet_time)
                .count() > 9) {
      error("Terminating connection due to lack of a successful video frame");
      terminated(-101);
      return;
    }
    state.on_datagram(buffer.data(), static_cast<std::size_t>(n), kp_types::clock::now_us());
    if (counters != nullptr) {
      auto& pipeline = state.pipeline();
      counters->recovered_shards.store(pipeline.queue().counters().recovered_shards,
                                       std::memory_order_relaxed);
      counters->dropped_packets.store(pipeline.queue().counters().dropped_packets,
                                      std::memory_order_relaxed);
      counters->delivered_frames.store(pipeline.depacketizer().counters().delivered,
                                       std::memory_order_relaxed);
    }
  }
}

std::unique_ptr<VideoStream> VideoStream::start(const VideoConfig& config,
                                                std::shared_ptr<feedback::VideoFeedback> feedback,
                                                TerminatedFn terminated, int* error,
                                                ReceiveTime time) {
  net::BindOptions options;
  options.local = config.local;
  options.receive_buffer_bytes = (config.packet_size + 16) * 2048;
  options.service_class = net::ServiceClass::Video;
  options.logger = config.logger;
  auto bound = net::bind_udp_socket(config.remote, options);
  if (!bound.socket) {
    if (error != nullptr) {
      *error = bound.error;
    }
    return nullptr;
  }
  std::unique_ptr<VideoStream> stream{new VideoStream};
  stream->logger_ = config.logger;
  stream->socket_ = std::make_shared<net::UdpSocket>(std::move(*bound.socket));
  auto state = std::make_shared<ReceiveState>(config, std::move(feedback));
  stream->frame_queue_ = state->pipeline().frame_queue();

  auto* self = stream.get();
  auto socket = stream->socket_;
  const auto remote = config.remote;
  const auto payload = config.ping_payload;
  const auto logger = config.logger;
  stream->ping_thread_ = std::thread{[self, socket, remote, payload] {
    name_thread("VideoPing");
    net::ping_loop(*socket, remote, payload, self->stop_);
  }};
  stream->receive_thread_ =
      std::thread{[self, socket, remote, state, terminated = std::move(terminated), logger,
                   time = std::move(time)] {
        name_thread("VideoRecv");
        receive_loop(*state, *socket, remote, self->stop_, self->first_packet_, terminated,
                     logger, &self->counters_, time);
      }};
  return stream;
}

VideoStream::~VideoStream() {
  stop();
}

std::uint16_t VideoStream::local_port() const {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket_->fd(), reinterpret_cast<sockaddr*>(&bound), &length);
  return bound.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

void VideoStream::stop() {
  if (!ping_thread_.joinable() && !receive_thread_.joinable()) {
    return;
  }
  if (!first_packet_.load(std::memory_order_acquire)) {
    log::write(logger_, log::Level::Warn, kStreamTarget,
               "No video traffic was ever received from the host!");
  }
  frame_queue_->stop();
  stop_.store(true);
  if (auto t = std::move(ping_thread_); t.joinable()) {
    t.join();
  }
  if (auto t = std::move(receive_thread_); t.joinable()) {
    t.join();
  }
}

} // namespace stream
} // namespace gs_video
