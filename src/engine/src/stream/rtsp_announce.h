#pragma once
// Turning a player's ANNOUNCE body into checked stream parameters. Kept apart from the
// RTSP server so that the rules can be tested without sockets.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.h"

namespace rtsp_stream {

struct launch_session_t;

// Attribute name to value, both views into the body. The first line of a name wins.
std::map<std::string_view, std::string_view> parse_announce_attributes(std::string_view body);

// Corrects the video request in place; false when it must be refused.
bool sanitize_client_video_config(stream::config_t& config);

// The video share of a configured total bitrate.
std::int64_t adjust_configured_bitrate_kbps(std::int64_t configured_kbps, int fec_percentage,
                                            bool high_quality_audio, int audio_channels);
// The same, or with `exact` the configured value clamped to 0..INT32_MAX.
std::int64_t client_video_bitrate_kbps(std::int64_t configured_kbps, bool exact, int fec_percentage,
                                       bool high_quality_audio, int audio_channels);

// Result of reading an ANNOUNCE into a configuration.
struct announce_result_t {
  int status = 200; // 200, or 400 for a request that must be refused
  stream::config_t config;
};

// Steps 1 to 10 of ANNOUNCE: reads, corrects and checks the request. `hosts` are the values
// of the request's "Host" headers in order.
announce_result_t read_announce(std::string_view body, const std::vector<std::string>& hosts,
                                const launch_session_t& launch);

// DESCRIBE's SDP lines (each ended by a single LF).
std::string describe_body(std::uint32_t capabilities, int encryption_mode,
                          const std::string& surround_params, bool ref_pic_invalidation,
                          int hevc_mode, int av1_mode);
// The stream type of a SETUP target ("...streamid=video/0/0" gives "video"); "" without "=".
std::string_view setup_stream_type(std::string_view target);

} // namespace rtsp_stream
