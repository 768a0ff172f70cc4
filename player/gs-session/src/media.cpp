#include "gs_session/media.h"

#include "gs_audio/stream.h"
#include "gs_session/control.h"
#include "gs_session/platform.h"
#include "gs_video/stream.h"

namespace gs_session::media {

namespace {

// The host's first-frame port, opened by hosts of major version 3 before pinging.
constexpr std::uint16_t kFirstFramePort = 47996;
constexpr int kFirstFrameTimeoutSeconds = 10;

gs_video::net::Address address_of(const platform::IpAddr& ip, std::uint16_t port) {
  sockaddr_storage storage{};
  const auto length = platform::SocketAddr{ip, port}.to_sockaddr(storage);
  return gs_video::net::Address::from(reinterpret_cast<const sockaddr*>(&storage), length)
      .value_or(gs_video::net::Address{});
}

bool unspecified(const platform::IpAddr& ip) {
  for (std::size_t i = 0; i < (ip.is_v4() ? 4u : 16u); ++i) {
    if (ip.octets[i] != 0) {
      return false;
    }
  }
  return true;
}

std::optional<gs_video::net::Address> local_of(const platform::IpAddr& ip) {
  if (unspecified(ip)) {
    return std::nullopt;
  }
  return address_of(ip, 0);
}

// The media paths' lines to the listener; the per-block debug lines stay out of it.
gs_video::log::Logger logger_for(const std::shared_ptr<control::Shared>& control) {
  if (!control) {
    return {};
  }
  return [control](gs_video::log::Level level, std::string_view, std::string_view line) {
    if (level != gs_video::log::Level::Debug) {
      control->log(line);
    }
  };
}

} // namespace

std::shared_ptr<gs_video::depacketizer::FrameQueue> GsMediaHandle::frames() const {
  std::lock_guard lock{mutex_};
  return queue_;
}

void GsMediaHandle::set(std::shared_ptr<gs_video::depacketizer::FrameQueue> queue) {
  std::lock_guard lock{mutex_};
  queue_ = std::move(queue);
}

GsMedia::GsMedia(gs_audio::PcmCallback audio_sink) : audio_sink_{std::move(audio_sink)} {}

GsMedia::~GsMedia() {
  stop_video();
  stop_audio();
  destroy_video();
  destroy_audio();
}

std::int32_t GsMedia::initialize_audio(const connection::AudioSetup&) {
  return 0;
}

std::int32_t GsMedia::audio_port_negotiated(const connection::AudioSetup& setup,
                                            std::uint16_t port,
                                            const std::optional<rtsp::PingPayload>& ping) {
  int error = -1;
  auto socket =
      gs_audio::AudioSocket::bind(address_of(setup.remote, port), local_of(setup.local), ping,
                                  &error);
  if (!socket) {
    return error != 0 ? error : -1;
  }
  audio_socket_ = std::move(socket);
  return 0;
}

void GsMedia::initialize_video(const connection::StreamParameters&) {}

std::int32_t GsMedia::start_video(const connection::StreamParameters& p,
                                  const std::shared_ptr<control::Shared>& control) {
  gs_video::VideoConfig config;
  config.version = p.version.parts;
  config.packet_size = static_cast<std::uint64_t>(std::max(p.stream.packet_size, 16));
  config.video_format = p.negotiated_video_format;
  config.color_space = static_cast<std::uint8_t>(p.stream.color_space);
  config.color_range = static_cast<std::uint8_t>(p.stream.color_range);
  config.reference_frame_invalidation = p.reference_frame_invalidation;
  config.frame_timing_extension = p.extension_timing;
  config.remote = address_of(p.remote, p.video_port);
  config.local = local_of(p.local);
  config.key = p.stream.remote_input_key;
  config.encrypted = (p.enabled_encryption & 2) != 0;
  config.ping_payload = p.video_ping_payload;
  config.logger = logger_for(control);

  std::optional<platform::Socket> first_frame;
  if (p.version.major() == 3) {
    auto connected = platform::connect_tcp_socket(platform::SocketAddr{p.remote, 0},
                                                  kFirstFramePort, kFirstFrameTimeoutSeconds);
    if (!connected) {
      return connected.error().code != 0 ? connected.error().code : -1;
    }
    first_frame = std::move(connected.value());
  }
  std::shared_ptr<gs_video::feedback::VideoFeedback> feedback =
      control ? std::make_shared<control::ControlHandle>(control) : nullptr;
  if (!feedback) {
    return -1;
  }
  int error = -1;
  auto stream = gs_video::stream::VideoStream::start(
      config, feedback,
      [control](std::int32_t code) { control->report_termination(code); }, &error);
  if (!stream) {
    return error != 0 ? error : -1;
  }
  handle_->set(stream->frame_queue());
  video_ = std::move(stream);
  return 0;
}

std::int32_t GsMedia::start_audio(const connection::StreamParameters& p,
                                  const std::shared_ptr<control::Shared>& control) {
  if (!audio_socket_ || !audio_sink_) {
    return -1;
  }
  const auto& opus = p.high_quality_audio ? p.opus.high_quality : p.opus.normal;
  gs_audio::AudioConfig config;
  config.encrypted = p.audio_encryption;
  config.key = p.stream.remote_input_key;
  std::uint32_t key_id = 0;
  for (int i = 0; i < 4; ++i) {
    key_id = (key_id << 8) | p.stream.remote_input_iv[static_cast<std::size_t>(i)];
  }
  config.key_id = key_id;
  config.packet_duration_ms = static_cast<std::uint32_t>(std::max(p.audio_packet_duration, 1));
  config.sample_rate = opus.sample_rate;
  config.channels = opus.channel_count;
  config.streams = opus.streams;
  config.coupled_streams = opus.coupled_streams;
  config.mapping = opus.mapping;
  config.samples_per_frame = config.packet_duration_ms * 48;
  config.version = p.version.parts;
  config.logger = logger_for(control);
  int error = -1;
  auto stream = gs_audio::AudioStream::start(
      std::move(audio_socket_), config, std::move(*audio_sink_),
      [control](std::int32_t code) {
        if (control) {
          control->report_termination(code);
        }
      },
      &error);
  audio_sink_.reset();
  if (!stream) {
    return error != 0 ? error : -1;
  }
  audio_ = std::move(stream);
  return 0;
}

void GsMedia::stop_video() {
  if (video_) {
    video_->stop();
  }
}

void GsMedia::stop_audio() {
  if (audio_) {
    audio_->stop();
  }
}

void GsMedia::destroy_video() {
  handle_->set(nullptr);
  video_.reset();
}

void GsMedia::destroy_audio() {
  audio_.reset();
  audio_socket_.reset();
}

} // namespace gs_session::media
