#pragma once
// One streaming connection to a host: the checks of what the player asks for, then eleven
// stages in a fixed order (platform, name resolution, audio initialization, the RTSP
// handshake, control, video and input initialization, then control, video, audio and input
// establishment), each announced to and reported to the listener. A failing stage undoes the
// completed ones in reverse order and names itself in the StartError.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gs_input/stream.h"
#include "gs_session/config.h"
#include "gs_session/control.h"
#include "gs_session/input.h"
#include "gs_session/listener.h"
#include "gs_session/platform.h"
#include "gs_session/rtsp_reply.h"
#include "gs_session/tallowfen.h"

namespace gs_session::connection {

// The number after the URL's last ':' when it is a port (1 to 65535); none otherwise, also
// when the only ':' is the scheme's.
std::optional<std::uint16_t> parse_rtsp_port_number_from_url(std::optional<std::string_view> url);

// What the audio stream is set up with before the handshake names its port.
struct AudioSetup {
  config::VersionQuad version;
  platform::IpAddr remote;
  platform::IpAddr local;
};

// What the handshake agreed, handed to the media streams and read by the player.
struct StreamParameters {
  config::VersionQuad version;
  config::StreamConfiguration stream; // its packet size the one the offer announced
  std::uint32_t negotiated_video_format = 0;
  std::uint32_t connect_data = 0;
  std::uint32_t enabled_encryption = 0; // bit 0 control, 1 video, 2 audio
  std::int32_t audio_packet_duration = 5;
  std::uint32_t host_feature_flags = 0;
  std::uint32_t video_capabilities = 0;
  std::uint32_t audio_capabilities = 0;
  rtsp::OpusConfigurations opus;
  std::uint16_t video_port = 0;
  std::uint16_t audio_port = 0;
  std::uint16_t control_port = 0;
  std::uint16_t rtsp_port = 0;
  platform::IpAddr remote;
  platform::IpAddr local;
  std::optional<rtsp::PingPayload> video_ping_payload;
  std::optional<rtsp::PingPayload> audio_ping_payload;
  bool audio_encryption = false;
  bool high_quality_audio = false;
  bool reference_frame_invalidation = false;
  bool extension_timing = false; // extension capability bit 0: the frame timing extension
};

// The media receivers as the stages drive them.
class MediaStreams {
public:
  virtual ~MediaStreams() = default;
  // Stage 3; nonzero fails it.
  virtual std::int32_t initialize_audio(const AudioSetup& setup) = 0;
  // During stage 4, after the audio SETUP reply; nonzero fails the handshake with that code.
  virtual std::int32_t audio_port_negotiated(const AudioSetup& setup, std::uint16_t port,
                                             const std::optional<rtsp::PingPayload>& ping) = 0;
  virtual void initialize_video(const StreamParameters& parameters) = 0;
  virtual std::int32_t start_video(const StreamParameters& parameters,
                                   const std::shared_ptr<control::Shared>& control) = 0;
  virtual std::int32_t start_audio(const StreamParameters& parameters,
                                   const std::shared_ptr<control::Shared>& control) = 0;
  virtual void stop_video() = 0;
  virtual void stop_audio() = 0;
  virtual void destroy_video() = 0;
  virtual void destroy_audio() = 0;
};

struct ConnectionStartRequest {
  config::ServerInformation server;
  tallowfen::TallowfenConfig tallowfen;
  std::shared_ptr<listener::ConnectionListener> listener;
  std::unique_ptr<MediaStreams> media;
  std::shared_ptr<std::atomic<bool>> stop; // the caller's stop flag
  config::StreamConfiguration stream;
  std::uint32_t video_capabilities = 0;
  std::uint32_t audio_capabilities = 0;
};

// "none", the stage names of 1 to 11, "unknown" above.
std::string_view stage_name(std::uint32_t stage);

struct StartError {
  std::uint32_t stage = 0; // 0: a check before the stages
  std::int32_t code = -1;
  // "<stage name> failed: <code>".
  std::string text() const;
};

// The path decides the packet size when the player lets it (streaming remotely 2): a
// NAT64-synthesized or public address is remote with 1024 bytes (IPv4) or 1184 (IPv6), a
// private one local with the size unchanged.
struct PathChoice {
  std::int32_t streaming_remotely = 0;
  std::int32_t packet_size = 0;
  std::string log; // empty when nothing is logged
};
PathChoice packet_size_by_path(const platform::IpAddr& remote, std::int32_t streaming_remotely,
                               std::int32_t packet_size, bool nat64_synthesized);

class Connection;

class StartResult {
public:
  StartResult(std::unique_ptr<Connection> connection) : v_{std::move(connection)} {}
  StartResult(StartError error) : v_{error} {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  std::unique_ptr<Connection>& connection() { return std::get<0>(v_); }
  const StartError& error() const { return std::get<1>(v_); }

private:
  std::variant<std::unique_ptr<Connection>, StartError> v_;
};

class Connection {
public:
  // Runs on the caller's thread until the connection is up or has failed.
  static StartResult start(ConnectionStartRequest request);
  // Unwinds, then releases the connection and all it owns.
  static void stop(std::unique_ptr<Connection> connection);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Undoes the completed stages in reverse order; a second call does nothing.
  void stop_internal();

  // Present once the connection has started.
  const std::optional<StreamParameters>& parameters() const { return parameters_; }
  std::uint32_t stage_count() const { return stage_count_; }
  const std::shared_ptr<tallowfen::TallowfenSession>& tallowfen() const { return tallowfen_; }
  const std::shared_ptr<gs_input::stream::InputStream>& input_stream() const { return input_; }
  // The control stream's shared state; none before the control stage and after a stop.
  const std::shared_ptr<control::Shared>& control() const { return control_shared_; }

private:
  Connection(std::shared_ptr<listener::Callbacks> callbacks, std::unique_ptr<MediaStreams> media,
             std::shared_ptr<tallowfen::TallowfenSession> tallowfen)
      : callbacks_{std::move(callbacks)}, media_{std::move(media)}, tallowfen_{
                                                                        std::move(tallowfen)} {}

  void log(std::string_view text) const { callbacks_->log_message(text); }
  void stage_starting(std::uint32_t stage);
  void stage_complete(std::uint32_t stage);
  StartError stage_failed(std::uint32_t stage, std::int32_t code);

  std::shared_ptr<listener::Callbacks> callbacks_;
  std::unique_ptr<MediaStreams> media_;
  std::shared_ptr<tallowfen::TallowfenSession> tallowfen_;
  std::optional<control::ControlStream> control_;
  std::shared_ptr<control::Shared> control_shared_;
  std::shared_ptr<gs_input::stream::InputStream> input_;
  std::optional<input::InputStreamRunner> input_runner_;
  std::optional<StreamParameters> parameters_;
  std::uint32_t stage_count_ = 0;
};

} // namespace gs_session::connection
