// What the viewer fallback reads from a browser and from the encoder: client WebSocket frames
// (any bytes give a status; a parsed frame lies inside the buffer), Annex B access units
// (the data is whole length-prefixed units) and the HEVC and AV1 codec strings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/byte_order.h"
#include "net/webrtc_transport.h"
#include "net/webrtc_transport_media.h"

namespace wt = webrtc_transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes{reinterpret_cast<const char*>(data), size};

  std::string_view rest = bytes;
  for (int frames = 0; frames < 64 && !rest.empty(); ++frames) {
    wt::frame_t frame;
    std::size_t used = 0;
    const int status = wt::parse_client_frame(rest, 1024, frame, used);
    if (status != wt::parse_complete) {
      if (status != wt::parse_incomplete && status != wt::parse_error) {
        __builtin_trap();
      }
      break;
    }
    if (used > rest.size() || used < frame.payload.size() + 6 || frame.payload.size() > 1024 ||
        (frame.opcode >= 8 && (frame.payload.size() > 125 || !frame.final))) {
      __builtin_trap();
    }
    rest.remove_prefix(used);
  }

  const auto unit = wt::annexb_to_avc(bytes);
  std::string_view units = unit.data;
  while (!units.empty()) {
    if (units.size() < 4) {
      __builtin_trap();
    }
    const std::size_t n = byte_order::load_be32(units.data());
    if (n == 0 || n > units.size() - 4) {
      __builtin_trap();
    }
    units.remove_prefix(4 + n);
  }
  const auto description = wt::avcc_description(unit.sps, unit.pps);
  if (!description.empty() && description.size() != 11 + unit.sps.size() + unit.pps.size()) {
    __builtin_trap();
  }
  (void)wt::avc_codec_string(unit.sps);

  const auto hevc = wt::hevc_codec_string(bytes);
  if (!hevc.empty() && hevc.rfind("hev1.", 0) != 0) {
    __builtin_trap();
  }
  const auto av1 = wt::av1_codec_string(bytes);
  if (!av1.empty() && (av1.rfind("av01.", 0) != 0 || av1.size() != 13)) {
    __builtin_trap();
  }
  return 0;
}
