#pragma once
// What a connection is told of the host and asked for by the player: the host's server
// information, its version quad, the stream configuration and the decoder's and audio
// renderer's capability words.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gs_session::config {

// Major, minor, build, fourth. A negative fourth component marks an extended host (the engine
// reports "7.1.431.-1").
struct VersionQuad {
  std::array<std::int32_t, 4> parts{};

  std::int32_t major() const { return parts[0]; }
  std::int32_t minor() const { return parts[1]; }
  std::int32_t build() const { return parts[2]; }
  std::int32_t fourth() const { return parts[3]; }
  bool extended() const { return parts[3] < 0; }
  // (major, minor, build) compared in that order.
  bool at_least(std::int32_t major, std::int32_t minor, std::int32_t build) const;
  bool above(std::int32_t major, std::int32_t minor, std::int32_t build) const;
  friend bool operator==(const VersionQuad&, const VersionQuad&) = default;
};

// Four numbers read with strtol rules, each followed by one separator character; a missing
// number is 0; each is cut to 32 bits after strtol's saturation.
VersionQuad extract_version_quad_from_string(std::string_view text);

struct ServerInformation {
  std::string address; // host name or literal address
  std::string app_version;
  std::optional<std::string> gfe_version;
  std::optional<std::string> rtsp_session_url;
  std::uint32_t server_codec_mode_support = 0;
};

// Video format bits and their codec masks.
namespace video_format {
inline constexpr std::uint32_t h264 = 0x0001;
inline constexpr std::uint32_t h264_high8_444 = 0x0004;
inline constexpr std::uint32_t h265 = 0x0100;
inline constexpr std::uint32_t h265_main10 = 0x0200;
inline constexpr std::uint32_t h265_rext8_444 = 0x0400;
inline constexpr std::uint32_t h265_rext10_444 = 0x0800;
inline constexpr std::uint32_t av1_main8 = 0x1000;
inline constexpr std::uint32_t av1_main10 = 0x2000;
inline constexpr std::uint32_t av1_high8_444 = 0x4000;
inline constexpr std::uint32_t av1_high10_444 = 0x8000;
inline constexpr std::uint32_t mask_h264 = 0x000F;
inline constexpr std::uint32_t mask_h265 = 0x0F00;
inline constexpr std::uint32_t mask_av1 = 0xF000;
inline constexpr std::uint32_t mask_10bit = 0xAA00;
inline constexpr std::uint32_t mask_yuv444 = 0xCC04;
} // namespace video_format

// VideoCapabilities bits.
namespace video_capability {
inline constexpr std::uint32_t direct_submit = 1u << 0;
inline constexpr std::uint32_t reference_frame_invalidation_avc = 1u << 1;
inline constexpr std::uint32_t reference_frame_invalidation_hevc = 1u << 2;
inline constexpr std::uint32_t pull_renderer = 1u << 5;
inline constexpr std::uint32_t reference_frame_invalidation_av1 = 1u << 6;
} // namespace video_capability

// AudioCapabilities bits.
namespace audio_capability {
inline constexpr std::uint32_t slow_opus_decoder = 1u << 3;
inline constexpr std::uint32_t arbitrary_audio_duration = 1u << 4;
} // namespace audio_capability

// Encryption feature bits (what the host supports, requests and the offer enables).
namespace encryption {
inline constexpr std::uint32_t control = 1u << 0;
inline constexpr std::uint32_t video = 1u << 1;
inline constexpr std::uint32_t audio = 1u << 2;
} // namespace encryption

struct StreamConfiguration {
  std::array<std::uint8_t, 16> remote_input_key{}; // a secret of the session: never logged
  std::array<std::uint8_t, 16> remote_input_iv{};
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t bitrate = 0;            // kbps
  std::int32_t packet_size = 0;        // video payload bytes
  std::int32_t streaming_remotely = 2; // 0 local, 1 remote, 2 decide from the address
  // Low byte 0xCA, bits 8-15 channel count, bits 16-31 channel mask (stereo 0x302CA).
  std::uint32_t audio_configuration = 0;
  std::uint32_t supported_video_formats = 0;
  std::int32_t client_refresh_rate_x100 = 0;
  std::int32_t color_space = 0;
  std::int32_t color_range = 0;
  std::uint32_t encryption_flags = 0; // bit 0 audio, bit 1 video

  std::int32_t audio_channel_count() const {
    return static_cast<std::int32_t>((audio_configuration >> 8) & 0xFF);
  }
  std::uint32_t audio_channel_mask() const { return audio_configuration >> 16; }
};

} // namespace gs_session::config
