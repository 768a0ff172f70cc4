#pragma once
// The connection's media receivers: binds the audio socket during the handshake, starts and
// stops the video and audio streams with what the connection negotiated, and publishes the
// running video stream's frame queue to the player's decoder thread through a shared handle.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "gs_audio/decode.h"
#include "gs_session/connection.h"
#include "gs_video/depacketizer.h"

namespace gs_audio {
class AudioSocket;
class AudioStream;
} // namespace gs_audio

namespace gs_video::stream {
class VideoStream;
}

namespace gs_session::media {

class GsMediaHandle {
public:
  // The running video stream's frame queue; none before video starts and after it is gone.
  std::shared_ptr<gs_video::depacketizer::FrameQueue> frames() const;
  void set(std::shared_ptr<gs_video::depacketizer::FrameQueue> queue);

private:
  mutable std::mutex mutex_;
  std::shared_ptr<gs_video::depacketizer::FrameQueue> queue_;
};

class GsMedia final : public connection::MediaStreams {
public:
  explicit GsMedia(gs_audio::PcmCallback audio_sink);
  ~GsMedia() override;

  const std::shared_ptr<GsMediaHandle>& handle() const { return handle_; }

  std::int32_t initialize_audio(const connection::AudioSetup& setup) override;
  std::int32_t audio_port_negotiated(const connection::AudioSetup& setup, std::uint16_t port,
                                     const std::optional<rtsp::PingPayload>& ping) override;
  void initialize_video(const connection::StreamParameters& parameters) override;
  std::int32_t start_video(const connection::StreamParameters& parameters,
                           const std::shared_ptr<control::Shared>& control) override;
  std::int32_t start_audio(const connection::StreamParameters& parameters,
                           const std::shared_ptr<control::Shared>& control) override;
  void stop_video() override;
  void stop_audio() override;
  void destroy_video() override;
  void destroy_audio() override;

  // For tests and statistics: the running streams.
  gs_video::stream::VideoStream* video() const { return video_.get(); }
  gs_audio::AudioStream* audio() const { return audio_.get(); }

private:
  std::shared_ptr<GsMediaHandle> handle_ = std::make_shared<GsMediaHandle>();
  std::optional<gs_audio::PcmCallback> audio_sink_;
  std::unique_ptr<gs_audio::AudioSocket> audio_socket_;
  std::unique_ptr<gs_audio::AudioStream> audio_;
  std::unique_ptr<gs_video::stream::VideoStream> video_;
};

} // namespace gs_session::media
