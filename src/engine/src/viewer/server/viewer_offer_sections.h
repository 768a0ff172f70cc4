#pragma once
// The media sections of a browser's SDP offer as the codec choice reads them: each section's
// type, mid and codec list in the order of its payload types.

#include <string>
#include <string_view>
#include <vector>

#include "viewer/server/viewer_codec_choice.h"

namespace webrtc_viewer {

struct offer_section_t {
  std::string media; // "video", "audio", "application", ... as on its m= line
  std::string mid;   // empty without an a=mid line
  std::vector<codec_offer_t> codecs;
};

// Every m= section in order. Lines may end in CRLF or LF; a payload type that is not a number
// from 0 to 127 is left out, one without an rtpmap line has an empty name, and lines that do
// not parse are skipped.
std::vector<offer_section_t> offer_sections(std::string_view sdp);

} // namespace webrtc_viewer
