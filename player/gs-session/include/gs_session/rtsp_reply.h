#pragma once
// What the handshake reads of the host's replies: ports, ping payloads, numbers in the SDP of
// the DESCRIBE reply, the Opus layouts it offers and the video format it allows, and the
// address part of the session URL.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gs_session/code_result.h"
#include "gs_session/rtsp_parser.h"

namespace gs_session::rtsp {

using PingPayload = std::array<std::uint8_t, 16>;

struct OpusConfiguration {
  std::int32_t sample_rate = 48000;
  std::int32_t channel_count = 0;
  std::int32_t streams = 0;
  std::int32_t coupled_streams = 0;
  std::int32_t samples_per_frame = 0;
  std::array<std::uint8_t, 8> mapping{};
  friend bool operator==(const OpusConfiguration&, const OpusConfiguration&) = default;
};

struct OpusConfigurations {
  OpusConfiguration normal;
  OpusConfiguration high_quality; // all but the sample rate 0 when not offered
  bool high_quality_available = false;
};

// The "X-BL-Ping-Payload" header when it is exactly 16 bytes long.
std::optional<PingPayload> ping_payload(const rtsp_parser::RtspMessage& reply);
// The decimal number after "server_port=" in the Transport header, when it is 1 to 65535.
std::optional<std::uint16_t>
parse_server_port_from_transport(const rtsp_parser::RtspMessage& reply);
// A number in base 0 with a sign read after the first ':' that follows the first occurrence
// of the name; overflow beyond 32 bits gives all bits set; none without the name or ':'.
std::optional<std::uint32_t> parse_sdp_attribute_to_uint(std::string_view sdp,
                                                         std::string_view name);
// A header value read the same way ("X-BL-Connect-Data"); no digits give 0.
std::uint32_t parse_base0_uint32(std::string_view text);

// Streams, coupled streams and one mapping digit per channel; codes -1 (empty text or more
// than 8 channels, or the streams digit missing), -2 (coupled digit missing), -3 (a mapping
// digit missing).
CodeResult<OpusConfiguration> parse_opus_config_from_param_string(std::string_view text,
                                                                  std::int32_t channels);
// The layouts for the audio configuration's channel count; -4 when the SDP has no
// surround-params line for a count other than 2 and 6.
CodeResult<OpusConfigurations> parse_opus_configurations(std::string_view sdp,
                                                         std::uint32_t audio_configuration);

// The video format the DESCRIBE reply allows among the supported ones: AV1 when offered, else
// HEVC when offered, else H.264, each at the richest profile both sides have.
std::uint32_t negotiate_video_format(std::string_view sdp, std::uint32_t supported_formats,
                                     std::uint32_t server_codec_mode_support);

// The host part of a session URL: after "//", up to and with a ']' when there is one, else up
// to the last ':', else up to the first '/' after "//"; none without "//" or when it is not
// shorter than limit.
std::optional<std::string> parse_url_addr_from_rtsp_url_string(std::string_view url,
                                                               std::size_t limit);

// The host's session id: the Session header's first non-empty piece before ';', invalid
// UTF-8 replaced; none without one.
std::optional<std::string> session_id_from_header(std::optional<std::string_view> value);

// The SDP text of a reply payload: up to its first NUL byte.
std::string_view sdp_text(const rtsp_parser::RtspMessage& reply);

} // namespace gs_session::rtsp
