#pragma once
// Stage 4 of a connection: the RTSP exchange with the host (OPTIONS, DESCRIBE, SETUP of audio,
// video and control, ANNOUNCE with the SDP offer, PLAY), over TCP with a connection per
// request, or over one reliable-UDP peer for hosts of versions 5 to 7.1.403; in the AES-GCM
// envelope when the session URL asks for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gs_session/code_result.h"
#include "gs_session/config.h"
#include "gs_session/platform.h"
#include "gs_session/rtsp_crypto.h"
#include "gs_session/rtsp_parser.h"
#include "gs_session/rtsp_reply.h"

namespace gs_enet::host {
class Host;
}

namespace gs_session::rtsp {

struct RtspSettings {
  platform::SocketAddr remote; // its port is not used
  config::ServerInformation server;
  config::StreamConfiguration stream; // after the connection's checks
  std::shared_ptr<std::atomic<bool>> stop;
  config::VersionQuad version;
  std::uint32_t video_capabilities = 0;
  std::uint32_t audio_capabilities = 0;
  std::uint16_t rtsp_port = 48010;
  // The clock of the reply time limits; none: the steady clock. Tests move a virtual one.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct RtspResult {
  std::uint32_t negotiated_video_format = 0;
  std::uint32_t host_feature_flags = 0;
  std::uint32_t host_encryption_supported = 0;
  std::uint32_t host_encryption_requested = 0;
  std::uint32_t enabled_encryption = 0;
  std::uint32_t connect_data = 0;
  std::int32_t audio_packet_duration = 5;
  std::int32_t packet_size = 0;
  std::int32_t client_version = 14;
  OpusConfigurations opus;
  std::uint16_t audio_port = 0;
  std::uint16_t video_port = 0;
  std::uint16_t control_port = 0;
  std::optional<PingPayload> audio_ping_payload;
  std::optional<PingPayload> video_ping_payload;
  bool reference_frame_invalidation_offered = false;
  bool audio_encryption = false;
  bool high_quality_audio = false;
};

// Called once, right after the audio SETUP reply, with the audio port and ping payload; a
// nonzero result ends the handshake with that code.
using AudioHook =
    std::function<std::int32_t(std::uint16_t port, const std::optional<PingPayload>& ping)>;

class RtspHandshake {
public:
  explicit RtspHandshake(const RtspSettings& settings);
  // Disconnects a reliable-UDP peer at once and releases its host.
  ~RtspHandshake();
  RtspHandshake(const RtspHandshake&) = delete;
  RtspHandshake& operator=(const RtspHandshake&) = delete;

  // Reliable UDP only: connects the peer (up to 10 s); 0 or -1.
  std::int32_t connect_reliable_udp();

  // Sends one request and reads its reply.
  CodeResult<rtsp_parser::RtspMessage> transact(const rtsp_parser::RtspMessage& request,
                                                bool payload_expected);
  // A response with status 200, else the status, 0 for a request, or the transact code.
  static CodeResult<rtsp_parser::RtspMessage> check(CodeResult<rtsp_parser::RtspMessage> result);

  rtsp_parser::RtspMessage initialize_rtsp_request(std::string_view method,
                                                   std::string_view target);
  CodeResult<rtsp_parser::RtspMessage> request_options();
  CodeResult<rtsp_parser::RtspMessage> request_describe();
  CodeResult<rtsp_parser::RtspMessage> setup_stream(std::string_view target);
  CodeResult<rtsp_parser::RtspMessage> send_video_announce(const std::string& sdp);
  CodeResult<rtsp_parser::RtspMessage> play_stream(std::string_view target);

  void set_session_id(std::optional<std::string> id) { session_id_ = std::move(id); }
  const std::optional<std::string>& session_id() const { return session_id_; }
  bool reliable_udp() const { return reliable_udp_; }
  bool encrypted() const { return crypto_.enabled(); }
  std::int32_t client_version() const { return client_version_; }
  const std::string& control_stream_id() const { return control_stream_id_; }
  const std::string& target_url() const { return target_url_; }
  const std::string& url_address() const { return url_address_; }

private:
  bool stopped() const;
  std::chrono::steady_clock::time_point now() const;
  CodeResult<rtsp_parser::RtspMessage> transact_tcp(const rtsp_parser::RtspMessage& request);
  CodeResult<rtsp_parser::RtspMessage>
  transact_reliable_udp(const rtsp_parser::RtspMessage& request, bool payload_expected);
  // Services the peer in steps of at most 100 ms; the first event's kind and packet, or
  // nothing after the time limit, a raised stop flag or a socket error.
  bool wait_for_event(std::uint32_t limit_ms, int& type, std::vector<std::uint8_t>* data);

  RtspSettings settings_;
  std::string target_url_;
  std::string url_address_;
  std::int32_t cseq_ = 1;
  std::int32_t client_version_ = 14;
  std::optional<std::string> session_id_;
  bool reliable_udp_ = false;
  std::string control_stream_id_;
  RtspCrypto crypto_;
  std::unique_ptr<gs_enet::host::Host> host_;
  std::optional<std::size_t> peer_;
};

CodeResult<RtspResult> perform_rtsp_handshake(const RtspSettings& settings,
                                              const AudioHook& audio_hook);

} // namespace gs_session::rtsp
