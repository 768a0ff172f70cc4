#pragma once
// The SDP offer of the ANNOUNCE request: how the player wants the stream (size, rate, packet
// size, bitrates, FEC and quality of service, codec, dynamic range, surround sound, audio
// packet duration, and for extended hosts the encryption it enables), and the values the rest
// of the connection must then follow.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gs_session/config.h"
#include "gs_session/platform.h"

namespace gs_session::sdp {

struct SdpRequest {
  config::StreamConfiguration stream; // streaming remotely already 0 or 1
  config::VersionQuad version;
  std::uint32_t negotiated_video_format = 0;
  std::uint32_t host_encryption_supported = 0;
  std::uint32_t host_encryption_requested = 0;
  std::uint32_t initial_enabled_encryption = 0;
  std::uint32_t video_capabilities = 0;
  std::uint32_t audio_capabilities = 0;
  std::int32_t client_version = 14;
  std::uint16_t video_port = 0;
  std::uint16_t rtsp_port = 0;
  platform::IpAddr remote_address;
  bool high_quality_opus_available = false;
};

struct SdpOffer {
  std::string text;
  std::uint32_t enabled_encryption = 0;   // bit 0 control, 1 video, 2 audio
  std::int32_t packet_size = 0;           // as announced
  std::int32_t audio_packet_duration = 5; // milliseconds
  bool audio_encryption = false;
  bool high_quality_audio = false;
};

// Attributes in the order they are sent; a name added twice is sent twice.
class Attrs {
public:
  void add(std::string name, std::string value) {
    list_.emplace_back(std::move(name), std::move(value));
  }
  const std::vector<std::pair<std::string, std::string>>& list() const { return list_; }

private:
  std::vector<std::pair<std::string, std::string>> list_;
};

SdpOffer sdp_payload_for_stream_config(const SdpRequest& request);

} // namespace gs_session::sdp
