#pragma once
// The codecs answered to a browser: of one offer section's codec list, the one video codec
// both the browser and the host's encoder can use, or its Opus entry, each with the payload
// type the browser gave it and fmtp parameters it accepts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer_rtc/rtc_sdp.h"

namespace webrtc_viewer {

// One payload type of an offer section, in the section's order (the browser's preference), as
// the one reader of offers (viewer_rtc::parse_offer) gives it.
using codec_offer_t = viewer_rtc::offer_codec_t;

enum codec_kind_e : int { codec_h264 = 0, codec_hevc = 1, codec_av1 = 2 };

struct codec_choice_t {
  int payload_type = 0;
  std::string fmtp;      // as the answer carries it
  int kind = codec_h264; // of a video choice; 0 for Opus

  bool operator==(const codec_choice_t&) const = default;
};

// Debian 12's GStreamer has no AV1 RTP payloader, so browsers never get AV1 from this host,
// whatever the encoder can make.
inline constexpr bool browser_av1_allowed = false;

// The parts between semicolons, empty ones included; a text without ";" is one part.
std::vector<std::string_view> split(std::string_view text, char separator);

// The value of `key` (matched without regard to case, white space around key and value
// removed) from the first part of `fmtp` that has it; parts without "=" are skipped.
std::optional<std::string_view> fmtp_value(std::string_view fmtp, std::string_view key);

// The browser's most preferred real codec when it is AV1 (profile 0) or HEVC (profile 1) and
// allowed, else the best H.264 entry.
std::optional<codec_choice_t> choose_video(const std::vector<codec_offer_t>& offers,
                                           bool hevc_allowed, bool av1_allowed);

// The H.264 entry of packetization mode 1 with the highest of the Baseline, Main and High
// profiles (the earlier one between equals), answered with its profile-level-id as offered.
std::optional<codec_choice_t> choose_h264(const std::vector<codec_offer_t>& offers);

// The first Opus entry, answered in stereo with in-band FEC.
std::optional<codec_choice_t> choose_opus(const std::vector<codec_offer_t>& offers);

} // namespace webrtc_viewer
