#include "gs_session/rtsp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "gs_enet/host.h"
#include "gs_session/sdp.h"

namespace gs_session::rtsp {

namespace {

using rtsp_parser::RtspMessage;
using Result = CodeResult<RtspMessage>;

constexpr std::size_t max_reply_bytes = 1024 * 1024;
constexpr std::size_t send_piece = 536;
constexpr std::size_t receive_piece = 16 * 1024;
constexpr std::int32_t code_reply_too_large = 40;
constexpr std::int32_t code_timed_out = 60;
constexpr std::chrono::milliseconds receive_timeout{15000};
constexpr std::chrono::milliseconds stop_check_interval{100};
constexpr std::string_view epoch_date = "Thu, 01 Jan 1970 00:00:00 GMT";

std::int32_t client_version_for(std::int32_t major) {
  switch (major) {
  case 3:
    return 10;
  case 4:
    return 11;
  case 5:
    return 12;
  case 6:
    return 13;
  default:
    return 14;
  }
}

gs_enet::socket::Endpoint endpoint_of(const platform::SocketAddr& address, std::uint16_t port) {
  platform::SocketAddr at = address;
  at.port = port;
  sockaddr_storage storage;
  const socklen_t length = at.to_sockaddr(storage);
  return gs_enet::socket::Endpoint::from(reinterpret_cast<const sockaddr*>(&storage), length)
      .value_or(gs_enet::socket::Endpoint{});
}

std::int32_t error_code(int error) {
  return error != 0 ? error : -1;
}

} // namespace

RtspHandshake::RtspHandshake(const RtspSettings& settings)
    : settings_{settings}, crypto_{settings.stream.remote_input_key,
                                   settings.server.rtsp_session_url &&
                                       settings.server.rtsp_session_url->find("rtspenc://") !=
                                           std::string::npos} {
  const auto& v = settings_.version;
  reliable_udp_ = v.major() >= 5 && v.major() <= 7 && v.build() < 404;
  const auto& url = settings_.server.rtsp_session_url;
  client_version_ = client_version_for(v.major());
  control_stream_id_ = v.at_least(7, 1, 431) ? "streamid=control/13/0" : "streamid=control/1/0";

  const std::string scheme = reliable_udp_ ? "rtspru://" : "rtsp://";
  const std::string port = ":" + std::to_string(settings_.rtsp_port);
  const auto& s = settings_.stream;
  std::optional<std::string> url_host;
  if (url) {
    url_host = parse_url_addr_from_rtsp_url_string(*url, 48);
  }
  if (s.bitrate < 15000 ||
      (settings_.audio_capabilities & config::audio_capability::slow_opus_decoder) ||
      (s.streaming_remotely == 1 && s.audio_channel_count() > 2)) {
    url_address_ = "0.0.0.0";
    target_url_ = scheme + url_address_ + port;
  } else if (url && url_host && url->size() < 256) {
    url_address_ = *url_host;
    target_url_ = *url;
  } else {
    url_address_ = platform::addr_to_url_safe_string(settings_.remote.ip);
    target_url_ = scheme + url_address_ + port;
  }
}

RtspHandshake::~RtspHandshake() {
  if (host_ && peer_) {
    host_->peer_disconnect_now(*peer_);
  }
}

bool RtspHandshake::stopped() const {
  return settings_.stop && settings_.stop->load(std::memory_order_acquire);
}

std::chrono::steady_clock::time_point RtspHandshake::now() const {
  return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
}

bool RtspHandshake::wait_for_event(std::uint32_t limit_ms, int& type,
                                   std::vector<std::uint8_t>* data) {
  const auto end = now() + std::chrono::milliseconds{limit_ms};
  while (now() < end) {
    if (stopped()) {
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - now()).count();
    gs_enet::host::Event event;
    const int result =
        host_->service(&event, static_cast<std::uint32_t>(std::clamp<long long>(left, 0, 100)));
    if (result < 0) {
      return false;
    }
    if (result > 0) {
      type = static_cast<int>(event.type);
      if (data != nullptr && event.packet) {
        const auto bytes = event.packet.data();
        data->assign(bytes.begin(), bytes.end());
      }
      return true;
    }
  }
  return false;
}

std::int32_t RtspHandshake::connect_reliable_udp() {
  host_ = gs_enet::host::Host::create(!settings_.remote.ip.is_v4(), std::nullopt, 1, 1, 0, 0);
  if (!host_) {
    return -1;
  }
  peer_ = host_->connect(endpoint_of(settings_.remote, settings_.rtsp_port), 1, 0);
  if (!peer_) {
    return -1;
  }
  int type = 0;
  if (!wait_for_event(10000, type, nullptr) ||
      type != static_cast<int>(gs_enet::host::EventType::Connect)) {
    host_->peer_reset(*peer_);
    peer_.reset();
    return -1;
  }
  // The acknowledgement of the host's verify-connect leaves at once.
  host_->flush();
  return 0;
}

Result RtspHandshake::transact(const RtspMessage& request, bool payload_expected) {
  if (stopped()) {
    return Result::failure(-1);
  }
  return reliable_udp_ ? transact_reliable_udp(request, payload_expected) : transact_tcp(request);
}

Result RtspHandshake::transact_reliable_udp(const RtspMessage& request, bool payload_expected) {
  if (!host_ || !peer_) {
    return Result::failure(-1);
  }
  RtspMessage head = request;
  head.payload.reset();
  const auto head_bytes = head.serialize();
  if (!head_bytes) {
    return Result::failure(-1);
  }
  auto send = [&](std::span<const std::uint8_t> bytes) {
    auto packet = gs_enet::packet::Packet::create(bytes, gs_enet::packet::flag_reliable);
    if (host_->peer_send(*peer_, 0, packet) != 0) {
      return false;
    }
    host_->flush();
    return true;
  };
  if (!send(*head_bytes) || (request.payload && !send(*request.payload))) {
    return Result::failure(-1);
  }

  std::vector<std::uint8_t> reply;
  const int receive = static_cast<int>(gs_enet::host::EventType::Receive);
  int type = 0;
  if (!wait_for_event(15000, type, &reply) || type != receive || reply.size() > max_reply_bytes) {
    return Result::failure(-1);
  }
  if (payload_expected) {
    std::vector<std::uint8_t> payload;
    if (!wait_for_event(15000, type, &payload) || type != receive ||
        reply.size() + payload.size() > max_reply_bytes) {
      return Result::failure(-1);
    }
    reply.insert(reply.end(), payload.begin(), payload.end());
  }
  auto message = rtsp_parser::parse_rtsp_message(reply);
  if (!message) {
    return Result::failure(-1);
  }
  return std::move(*message);
}

Result RtspHandshake::transact_tcp(const RtspMessage& request) {
  std::optional<platform::Socket> socket;
  for (int attempt = 0;; ++attempt) {
    auto connected = platform::connect_tcp_socket(settings_.remote, settings_.rtsp_port, 10);
    if (connected) {
      socket.emplace(std::move(connected).value());
      break;
    }
    // A host that has not opened its RTSP port yet refuses; it is asked again a while.
    if (connected.error().code != ECONNREFUSED || attempt == 20) {
      return Result::failure(error_code(connected.error().code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    if (stopped()) {
      return Result::failure(-1);
    }
  }

  const auto sealed = crypto_.seal(request);
  if (!sealed) {
    return Result::failure(-1);
  }
  const int fd = socket->fd();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (std::size_t at = 0; at < sealed->size();) {
    const auto piece = std::min(send_piece, sealed->size() - at);
    const ssize_t sent = ::send(fd, sealed->data() + at, piece, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0) {
      return Result::failure(error_code(errno));
    }
    if (sent == 0) {
      return Result::failure(-1);
    }
    at += static_cast<std::size_t>(sent);
  }

  // Each read may wait 15 s for data. The wait is sliced so that a raised stop flag ends it:
  // a silent or trickling host must not hold a stop of the connection.
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> buffer(receive_piece);
  auto deadline = now() + receive_timeout;
  for (;;) {
    if (stopped()) {
      return Result::failure(-1);
    }
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(stop_check_interval.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return Result::failure(error_code(errno));
    }
    if (ready == 0) {
      if (now() >= deadline) {
        return Result::failure(code_timed_out);
      }
      continue;
    }
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (got < 0) {
      return Result::failure(error_code(errno));
    }
    if (got == 0) {
      break;
    }
    deadline = now() + receive_timeout;
    if (reply.size() + static_cast<std::size_t>(got) > max_reply_bytes) {
      return Result::failure(code_reply_too_large);
    }
    reply.insert(reply.end(), buffer.begin(), buffer.begin() + got);
  }
  auto message = crypto_.unseal(reply);
  if (!message) {
    return Result::failure(-1);
  }
  return std::move(*message);
}

Result RtspHandshake::check(Result result) {
  if (!result) {
    return result;
  }
  const auto* response = result->response();
  if (response == nullptr) {
    return Result::failure(0);
  }
  if (response->status != 200) {
    return Result::failure(response->status);
  }
  return result;
}

RtspMessage RtspHandshake::initialize_rtsp_request(std::string_view method,
                                                   std::string_view target) {
  auto request = RtspMessage::request(std::string{method}, std::string{target}, "RTSP/1.0");
  request.add_option("CSeq", std::to_string(cseq_++));
  request.add_option("X-GS-ClientVersion", std::to_string(client_version_));
  if (!reliable_udp_) {
    request.add_option("Host", url_address_);
  }
  return request;
}

Result RtspHandshake::request_options() {
  return transact(initialize_rtsp_request("OPTIONS", target_url_), false);
}

Result RtspHandshake::request_describe() {
  auto request = initialize_rtsp_request("DESCRIBE", target_url_);
  request.add_option("Accept", "application/sdp");
  request.add_option("If-Modified-Since", epoch_date);
  return transact(request, true);
}

Result RtspHandshake::setup_stream(std::string_view target) {
  auto request = initialize_rtsp_request("SETUP", target);
  if (session_id_) {
    request.add_option("Session", *session_id_);
  }
  request.add_option("Transport",
                     settings_.version.major() >= 6 ? "unicast;X-GS-ClientPort=50000-50001" : " ");
  request.add_option("If-Modified-Since", epoch_date);
  return transact(request, false);
}

Result RtspHandshake::send_video_announce(const std::string& sdp) {
  auto request = initialize_rtsp_request(
      "ANNOUNCE", settings_.version.at_least(7, 1, 431) ? control_stream_id_ : "streamid=video");
  request.add_option("Session", session_id_.value_or(""));
  request.add_option("Content-type", "application/sdp");
  request.add_option("Content-length", std::to_string(sdp.size()));
  request.payload.emplace(sdp.begin(), sdp.end());
  return transact(request, false);
}

Result RtspHandshake::play_stream(std::string_view target) {
  auto request = initialize_rtsp_request("PLAY", target);
  request.add_option("Session", session_id_.value_or(""));
  return transact(request, false);
}

CodeResult<RtspResult> perform_rtsp_handshake(const RtspSettings& settings,
                                              const AudioHook& audio_hook) {
  using Out = CodeResult<RtspResult>;
  RtspHandshake rtsp{settings};
  const auto& v = settings.version;
  const auto& s = settings.stream;
  RtspResult result;
  result.client_version = rtsp.client_version();

  if (rtsp.reliable_udp()) {
    if (const auto rc = rtsp.connect_reliable_udp(); rc != 0) {
      return Out::failure(rc);
    }
  }

  if (auto reply = RtspHandshake::check(rtsp.request_options()); !reply) {
    return Out::failure(reply.code());
  }

  auto describe = RtspHandshake::check(rtsp.request_describe());
  if (!describe) {
    return Out::failure(describe.code());
  }
  if (!describe->payload) {
    return Out::failure(-1);
  }
  const auto description = sdp_text(describe.value());
  result.negotiated_video_format = negotiate_video_format(
      description, s.supported_video_formats, settings.server.server_codec_mode_support);
  result.reference_frame_invalidation_offered =
      description.find("x-nv-video[0].refPicInvalidation") != std::string_view::npos;
  result.host_feature_flags =
      parse_sdp_attribute_to_uint(description, "x-bl-general.featureFlags").value_or(0);
  result.host_encryption_supported =
      parse_sdp_attribute_to_uint(description, "x-bl-general.encryptionSupported").value_or(0);
  result.host_encryption_requested =
      parse_sdp_attribute_to_uint(description, "x-bl-general.encryptionRequested").value_or(0);
  auto opus = parse_opus_configurations(description, s.audio_configuration);
  if (!opus) {
    return Out::failure(opus.code());
  }
  result.opus = opus.value();

  auto audio = RtspHandshake::check(
      rtsp.setup_stream(v.major() >= 5 ? "streamid=audio/0/0" : "streamid=audio"));
  if (!audio) {
    return Out::failure(audio.code());
  }
  result.audio_port = parse_server_port_from_transport(audio.value()).value_or(48000);
  result.audio_ping_payload = ping_payload(audio.value());
  if (audio_hook) {
    if (const auto rc = audio_hook(result.audio_port, result.audio_ping_payload); rc != 0) {
      return Out::failure(rc);
    }
  }
  rtsp.set_session_id(session_id_from_header(audio->option("Session")));

  auto video = RtspHandshake::check(
      rtsp.setup_stream(v.major() >= 5 ? "streamid=video/0/0" : "streamid=video"));
  if (!video) {
    return Out::failure(video.code());
  }
  result.video_ping_payload = ping_payload(video.value());
  result.video_port = parse_server_port_from_transport(video.value()).value_or(47998);

  if (v.major() >= 5) {
    auto control = RtspHandshake::check(rtsp.setup_stream(rtsp.control_stream_id()));
    if (!control) {
      return Out::failure(control.code());
    }
    const auto data = control->option("X-BL-Connect-Data");
    result.connect_data = data ? parse_base0_uint32(*data) : 0;
    result.control_port = parse_server_port_from_transport(control.value()).value_or(47999);
  }

  sdp::SdpRequest offer_request;
  offer_request.stream = s;
  offer_request.version = v;
  offer_request.negotiated_video_format = result.negotiated_video_format;
  offer_request.host_encryption_supported = result.host_encryption_supported;
  offer_request.host_encryption_requested = result.host_encryption_requested;
  offer_request.video_capabilities = settings.video_capabilities;
  offer_request.audio_capabilities = settings.audio_capabilities;
  offer_request.client_version = rtsp.client_version();
  offer_request.video_port = result.video_port;
  offer_request.rtsp_port = settings.rtsp_port;
  offer_request.remote_address = settings.remote.ip;
  offer_request.high_quality_opus_available = result.opus.high_quality_available;
  const auto offer = sdp::sdp_payload_for_stream_config(offer_request);
  if (auto reply = RtspHandshake::check(rtsp.send_video_announce(offer.text)); !reply) {
    return Out::failure(reply.code());
  }
  result.enabled_encryption = offer.enabled_encryption;
  result.packet_size = offer.packet_size;
  result.audio_packet_duration = offer.audio_packet_duration;
  result.audio_encryption = offer.audio_encryption;
  result.high_quality_audio = offer.high_quality_audio;

  if (!v.at_least(7, 1, 431)) {
    for (const auto* target : {"streamid=video", "streamid=audio"}) {
      if (auto reply = RtspHandshake::check(rtsp.play_stream(target)); !reply) {
        return Out::failure(reply.code());
      }
    }
  } else if (auto reply = RtspHandshake::check(rtsp.play_stream("/")); !reply) {
    return Out::failure(reply.code());
  }
  return result;
}

} // namespace gs_session::rtsp
