// A browser's SDP offer as the viewer reads it: its sections and the codecs chosen from each.
// Whatever the text, a choice names a payload type of its own section, from 0 to 127, and an
// H.264 answer carries the three parameters the browser needs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "viewer_rtc/rtc_sdp.h"
#include "viewer_server/viewer_codec_choice.h"

namespace {

// `h264_start`: what an H.264 (or Opus) answer's fmtp begins with.
void check(const viewer_rtc::offer_section_t& section,
           const std::optional<webrtc_viewer::codec_choice_t>& choice,
           std::string_view h264_start) {
  if (!choice) {
    return;
  }
  bool offered = false;
  for (const auto& codec : section.codecs) {
    offered = offered || codec.payload_type == choice->payload_type;
  }
  if (!offered || choice->payload_type < 0 || choice->payload_type > 127) {
    __builtin_trap();
  }
  if (choice->kind == webrtc_viewer::codec_h264 &&
      !std::string_view(choice->fmtp).starts_with(h264_start)) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sdp(reinterpret_cast<const char*>(data), size);
  const auto sections = viewer_rtc::parse_offer(sdp);
  if (!sections) {
    return 0;
  }
  for (const auto& section : *sections) {
    check(section, webrtc_viewer::choose_video(section.codecs, true, true),
          "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=");
    check(section, webrtc_viewer::choose_opus(section.codecs),
          "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1");
    for (const auto& codec : section.codecs) {
      (void)webrtc_viewer::fmtp_value(codec.fmtp, "profile-level-id");
    }
  }
  return 0;
}
