#include "gs_session/connection.h"

#include <chrono>
#include <thread>

#include "gs_session/cstr.h"
#include "gs_session/rtsp.h"

namespace gs_session::connection {

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t default_rtsp_port = 48010;

struct stage_t {
  std::string_view name;
  std::string_view starting;
};

constexpr stage_t stages[] = {
    {"none", ""},
    {"platform initialization", "Initializing platform..."},
    {"name resolution", "Resolving host name..."},
    {"audio stream initialization", "Initializing audio stream..."},
    {"RTSP handshake", "Starting RTSP handshake..."},
    {"control stream initialization", "Initializing control stream..."},
    {"video stream initialization", "Initializing video stream..."},
    {"input stream initialization", "Initializing input stream..."},
    {"control stream establishment", "Starting control stream..."},
    {"video stream establishment", "Starting video stream..."},
    {"audio stream establishment", "Starting audio stream..."},
    {"input stream establishment", "Starting input stream..."},
};

// The unwinding steps, from the top stage down: the text logged before and "done" after.
struct unwind_t {
  std::uint32_t stage;
  std::string_view text; // empty: no text and no "done"
};

constexpr unwind_t unwinding[] = {
    {11, "Stopping input stream..."},     {10, "Stopping audio stream..."},
    {9, "Stopping video stream..."},      {8, "Stopping control stream..."},
    {7, "Cleaning up input stream..."},   {6, "Cleaning up video stream..."},
    {5, "Cleaning up control stream..."}, {4, ""},
    {3, "Cleaning up audio stream..."},   {2, ""},
    {1, "Cleaning up platform..."},
};

// Resolves the host: with the default RTSP port the host may be on any of the GameStream
// ports, so each is tested in turn; with a port from the URL, once more a second later.
IoResult<platform::SocketAddr> resolve(const std::string& address, std::uint16_t rtsp_port) {
  if (rtsp_port == default_rtsp_port) {
    auto found = platform::resolve_host_name(address, 47984);
    if (!found) {
      found = platform::resolve_host_name(address, 47989);
    }
    if (!found) {
      found = platform::resolve_host_name(address, 48010);
    }
    return found;
  }
  auto found = platform::resolve_host_name(address, rtsp_port);
  if (!found) {
    std::this_thread::sleep_for(1s);
    found = platform::resolve_host_name(address, rtsp_port);
  }
  return found;
}

} // namespace

std::optional<std::uint16_t> parse_rtsp_port_number_from_url(std::optional<std::string_view> url) {
  if (!url) {
    return std::nullopt;
  }
  const auto colon = url->rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto number = cstr::strtol(url->substr(colon + 1), 10);
  if (number.value < 1 || number.value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(number.value);
}

std::string_view stage_name(std::uint32_t stage) {
  return stage < std::size(stages) ? stages[stage].name : "unknown";
}

std::string StartError::text() const {
  return std::string{stage_name(stage)} + " failed: " + std::to_string(code);
}

PathChoice packet_size_by_path(const platform::IpAddr& remote, std::int32_t streaming_remotely,
                               std::int32_t packet_size, bool nat64_synthesized) {
  PathChoice choice{streaming_remotely, packet_size, {}};
  if (streaming_remotely != 2) {
    return choice;
  }
  if (nat64_synthesized) {
    choice = {1, 1024, "Packet size capped at 1024 bytes for remote IPv4 streaming\n"};
  } else if (platform::is_private_network_address(remote)) {
    choice.streaming_remotely = 0;
  } else if (remote.is_v4()) {
    choice = {1, 1024, "Packet size capped at 1024 bytes for remote IPv4 streaming\n"};
  } else {
    choice = {1, 1184, "Packet size capped at 1184 bytes for remote IPv6 streaming\n"};
  }
  return choice;
}

Connection::~Connection() {
  stop_internal();
}

void Connection::stage_starting(std::uint32_t stage) {
  log(stages[stage].starting);
  callbacks_->listener().stage_starting(static_cast<int>(stage));
}

void Connection::stage_complete(std::uint32_t stage) {
  ++stage_count_;
  callbacks_->listener().stage_complete(static_cast<int>(stage));
  log("done\n");
}

StartError Connection::stage_failed(std::uint32_t stage, std::int32_t code) {
  log("failed: " + std::to_string(code) + "\n");
  callbacks_->listener().stage_failed(static_cast<int>(stage), code);
  stop_internal();
  return StartError{stage, code};
}

StartResult Connection::start(ConnectionStartRequest request) {
  auto stop = request.stop ? request.stop : std::make_shared<std::atomic<bool>>(false);
  stop->store(false, std::memory_order_release);
  auto callbacks = std::make_shared<listener::Callbacks>(request.listener, stop);
  auto say = [&](std::string_view text) { callbacks->log_message(text); };
  auto refuse = [&](std::string_view text) {
    say(text);
    return StartError{0, -1};
  };

  auto stream = request.stream;
  auto video_caps = request.video_capabilities;
  const auto& server = request.server;
  using namespace config;

  if ((video_caps & video_capability::direct_submit) &&
      (video_caps & video_capability::pull_renderer)) {
    return refuse("CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n");
  }
  if (server.server_codec_mode_support == 0) {
    return refuse("serverCodecModeSupport field in SERVER_INFORMATION must be set!\n");
  }
  const auto version = extract_version_quad_from_string(server.app_version);
  std::uint16_t rtsp_port = default_rtsp_port;
  if (const auto port = parse_rtsp_port_number_from_url(
          server.rtsp_session_url ? std::optional<std::string_view>{*server.rtsp_session_url}
                                  : std::nullopt)) {
    rtsp_port = *port;
    say("RTSP port: " + std::to_string(rtsp_port) + "\n");
  } else {
    say("RTSP port: 48010 (RTSP URL parsing failed)\n");
  }
  if ((stream.audio_configuration & 0xFF) != 0xCA || stream.audio_channel_count() > 8) {
    return refuse("Invalid audio configuration specified\n");
  }
  stream.packet_size -= stream.packet_size % 16;
  if (stream.packet_size == 0) {
    return refuse("Invalid packet size specified\n");
  }
  if (stream.height & 1) {
    say("Encoder height must not be odd. Rounding " + std::to_string(stream.height) + " to " +
        std::to_string(stream.height & ~1) + "\n");
    stream.height &= ~1;
  }
  if ((stream.supported_video_formats & ~video_format::mask_h264) == 0 &&
      (stream.width > 4096 || stream.height > 4096)) {
    say("WARNING: Streaming at resolutions above 4K using H.264 will likely fail! Trying "
        "anyway!\n");
  } else if (stream.width > 8192 || stream.height > 8192) {
    say("WARNING: Streaming at resolutions above 8K will likely fail! Trying anyway!\n");
  }
  if (stream.width == 3840 && stream.height == 2160 &&
      (video_caps & video_capability::reference_frame_invalidation_avc) && !version.extended()) {
    say("Disabling reference frame invalidation for 4K streaming with GFE\n");
    video_caps &= ~video_capability::reference_frame_invalidation_avc;
  }

  std::unique_ptr<Connection> c{
      new Connection{callbacks, std::move(request.media),
                     std::make_shared<tallowfen::TallowfenSession>(request.tallowfen)}};

  // Stage 1: nothing to set up on this platform.
  c->stage_starting(1);
  c->stage_complete(1);

  // Stage 2.
  c->stage_starting(2);
  const auto resolved = resolve(server.address, rtsp_port);
  if (!resolved) {
    return c->stage_failed(2, resolved.error().code);
  }
  const platform::SocketAddr remote = resolved.value();
  const auto local = platform::get_local_address_by_udp_connect(remote, rtsp_port);
  if (!local) {
    c->log("failed to resolve local addr: " + local.error().message + "\n");
    callbacks->listener().stage_failed(2, local.error().code);
    c->stop_internal();
    return StartError{2, local.error().code};
  }
  c->stage_complete(2);
  const bool nat64 = stream.streaming_remotely == 2 && !remote.ip.is_v4() &&
                     platform::is_nat64_synthesized_address(remote.ip);
  const auto path =
      packet_size_by_path(remote.ip, stream.streaming_remotely, stream.packet_size, nat64);
  stream.streaming_remotely = path.streaming_remotely;
  stream.packet_size = path.packet_size;
  if (!path.log.empty()) {
    c->log(path.log);
  }

  // Stage 3.
  const AudioSetup audio_setup{version, remote.ip, local->ip};
  c->stage_starting(3);
  if (const auto rc = c->media_->initialize_audio(audio_setup); rc != 0) {
    return c->stage_failed(3, rc);
  }
  c->stage_complete(3);

  // Stage 4.
  c->stage_starting(4);
  rtsp::RtspSettings rtsp_settings;
  rtsp_settings.remote = remote;
  rtsp_settings.server = server;
  rtsp_settings.stream = stream;
  rtsp_settings.stop = stop;
  rtsp_settings.version = version;
  rtsp_settings.video_capabilities = video_caps;
  rtsp_settings.audio_capabilities = request.audio_capabilities;
  rtsp_settings.rtsp_port = rtsp_port;
  MediaStreams* media = c->media_.get();
  const auto handshake = rtsp::perform_rtsp_handshake(
      rtsp_settings, [&](std::uint16_t port, const std::optional<rtsp::PingPayload>& ping) {
        return media->audio_port_negotiated(audio_setup, port, ping);
      });
  if (!handshake) {
    return c->stage_failed(4, handshake.code());
  }
  const auto& agreed = handshake.value();
  stream.packet_size = agreed.packet_size;
  const auto format = agreed.negotiated_video_format;
  const bool invalidation = agreed.reference_frame_invalidation_offered &&
                            (((video_caps & video_capability::reference_frame_invalidation_avc) &&
                              (format & video_format::mask_h264)) ||
                             ((video_caps & video_capability::reference_frame_invalidation_hevc) &&
                              (format & video_format::mask_h265)) ||
                             ((video_caps & video_capability::reference_frame_invalidation_av1) &&
                              (format & video_format::mask_av1)));

  StreamParameters p;
  p.version = version;
  p.stream = stream;
  p.negotiated_video_format = format;
  p.connect_data = agreed.connect_data;
  p.enabled_encryption = agreed.enabled_encryption;
  p.audio_packet_duration = agreed.audio_packet_duration;
  p.host_feature_flags = agreed.host_feature_flags;
  p.video_capabilities = video_caps;
  p.audio_capabilities = request.audio_capabilities;
  p.opus = agreed.opus;
  p.video_port = agreed.video_port;
  p.audio_port = agreed.audio_port;
  p.control_port = agreed.control_port;
  p.rtsp_port = rtsp_port;
  p.remote = remote.ip;
  p.local = local->ip;
  p.video_ping_payload = agreed.video_ping_payload;
  p.audio_ping_payload = agreed.audio_ping_payload;
  p.audio_encryption = agreed.audio_encryption;
  p.high_quality_audio = agreed.high_quality_audio;
  p.reference_frame_invalidation = invalidation;
  p.extension_timing = (request.tallowfen.effective_capabilities() & 0x1u) != 0;
  c->parameters_ = p;
  c->stage_complete(4);

  // Stage 5.
  c->stage_starting(5);
  control::ControlSettings control_settings;
  control_settings.version = version;
  control_settings.remote = remote;
  control_settings.local = platform::SocketAddr{local->ip, 0};
  control_settings.control_port = p.control_port;
  control_settings.connect_data = p.connect_data;
  control_settings.key = stream.remote_input_key;
  control_settings.encryption_features = p.enabled_encryption;
  control_settings.reference_frame_invalidation = invalidation;
  c->control_ = control::ControlStream::initialize(control_settings, callbacks, c->tallowfen_);
  c->control_shared_ = c->control_->shared();
  c->stage_complete(5);

  // Stage 6.
  c->stage_starting(6);
  c->media_->initialize_video(p);
  c->stage_complete(6);

  // Stage 7.
  c->stage_starting(7);
  input::InputSettings input_settings;
  input_settings.remote = remote.ip;
  input_settings.version = version;
  input_settings.host_feature_flags = p.host_feature_flags;
  input_settings.key = stream.remote_input_key;
  input_settings.iv = stream.remote_input_iv;
  c->input_ = input::initialize_input_stream(input_settings);
  c->stage_complete(7);

  // Stage 8.
  c->stage_starting(8);
  if (const auto rc = c->control_->start(); rc != 0) {
    return c->stage_failed(8, rc);
  }
  c->stage_complete(8);

  // Stage 9.
  c->stage_starting(9);
  if (const auto rc = c->media_->start_video(p, c->control_shared_); rc != 0) {
    c->log("Video stream start failed: " + std::to_string(rc) + "\n");
    return c->stage_failed(9, rc);
  }
  c->stage_complete(9);

  // Stage 10.
  c->stage_starting(10);
  if (const auto rc = c->media_->start_audio(p, c->control_shared_); rc != 0) {
    c->log("Audio stream start failed: " + std::to_string(rc) + "\n");
    return c->stage_failed(10, rc);
  }
  c->stage_complete(10);

  // Stage 11.
  c->stage_starting(11);
  auto runner = input::start_input_stream(input_settings, c->input_, c->control_shared_, callbacks);
  if (!runner) {
    c->log("Input stream start failed: " + std::to_string(runner.code()) + "\n");
    return c->stage_failed(11, runner.code());
  }
  c->input_runner_.emplace(std::move(runner).value());
  c->stage_complete(11);

  // A small move there and back wakes hosts that wait for input before they send video.
  c->input_->qb_send_mouse_move_event(1, 1);
  std::this_thread::sleep_for(10ms);
  c->input_->qb_send_mouse_move_event(-1, -1);
  std::this_thread::sleep_for(10ms);

  callbacks->listener().connection_started();
  return StartResult{std::move(c)};
}

void Connection::stop_internal() {
  callbacks_->set_terminated();
  callbacks_->set_interrupted();
  for (const auto& step : unwinding) {
    if (stage_count_ != step.stage) {
      continue;
    }
    if (!step.text.empty()) {
      log(step.text);
    }
    switch (step.stage) {
    case 11:
      if (input_runner_) {
        auto runner = std::move(*input_runner_);
        input_runner_.reset();
        runner.stop();
      }
      break;
    case 10:
      media_->stop_audio();
      break;
    case 9:
      media_->stop_video();
      break;
    case 8:
      if (control_) {
        control_->stop();
      }
      break;
    case 7:
      input_.reset();
      break;
    case 6:
      media_->destroy_video();
      break;
    case 5:
      control_.reset();
      control_shared_.reset();
      break;
    case 3:
      media_->destroy_audio();
      break;
    default:
      break;
    }
    --stage_count_;
    if (!step.text.empty()) {
      log("done\n");
    }
  }
}

void Connection::stop(std::unique_ptr<Connection> connection) {
  if (connection) {
    connection->stop_internal();
  }
}

} // namespace gs_session::connection
