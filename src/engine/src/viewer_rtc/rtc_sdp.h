#pragma once
// SDP text of a browser's offer and of our answer, without GStreamer: the offer's sections as
// the codec choice, the facade and the negotiation read them (the one reader of offers), and
// the lines the WebRTC stack leaves out of the answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace viewer_rtc {

inline constexpr std::string_view cname = "brindlow";
inline constexpr std::string_view stream_id = "brindlow-viewer";
inline constexpr std::string_view playout_delay_uri =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

struct offer_codec_t {
  int payload_type = 0;
  std::string name; // as in the rtpmap line ("H264", "opus", "rtx")
  std::string fmtp; // every fmtp line of the payload type joined with ";"
};

struct offer_section_t {
  std::string kind; // "video", "audio", "application" or whatever the offer says
  std::string mid;
  std::string direction; // "sendrecv", "sendonly", "recvonly", "inactive"
  std::vector<offer_codec_t> codecs; // in the order of the m= line
  std::optional<int> playout_delay_id;
};

// Empty when the text is no SDP offer we can read (no m= line, a payload list that is not
// numbers from 0 to 127, a section without a mid or with the mid of another). Lines may end in
// CRLF or LF; a payload type
// listed twice is one codec; one without an rtpmap line has an empty name.
std::optional<std::vector<offer_section_t>> parse_offer(std::string_view sdp);

// What our answer says of one of our media sections.
struct answer_media_t {
  std::string mid;
  bool video = false;
  int payload_type = 0;
  std::string fmtp;
  std::uint32_t ssrc = 0;
  std::string track_id; // "video", "audio"
  std::optional<int> playout_delay_id;
};

// The answer with our lines in each named section: rtcp-fb (video: nack, nack pli, ccm fir,
// goog-remb), the chosen fmtp, the playout-delay extension when offered, msid and the ssrc
// attributes; whatever the stack wrote for those and for any other payload type is replaced.
std::string complete_answer(std::string_view sdp, std::span<const answer_media_t> media);

} // namespace viewer_rtc
