#include "viewer_media/viewer_mic.h"

#include <mutex>

namespace webrtc_viewer {

bool browser_mic_accepted(bool send_receive, std::string_view guest_id, bool owner_mic,
                          const std::optional<guest_session::guest_t>& guest) {
  return send_receive && !guest_id.empty() && owner_mic && guest && guest->owner;
}

std::string browser_mic_label(std::string_view guest_name) {
  return std::string{guest_name.empty() ? std::string_view{"Owner"} : guest_name} + " (browser)";
}

bool browser_mic_packet(mic_input::hub_t& hub, mic_state_t& mic,
                        std::span<const std::uint8_t> packet, bool owner_mic) {
  const auto rtp = mic_input::parse_rtp({packet.data(), packet.size()});
  std::lock_guard lg{mic.mutex};
  if (!rtp || rtp->payload_type != mic.payload_type || !mic.accepted || mic.closed ||
      !owner_mic) {
    return false;
  }
  if (mic.have_ssrc && mic.ssrc != rtp->ssrc) {
    mic.clock.reset(); // another stream: its timestamps start afresh
  }
  mic.ssrc = rtp->ssrc;
  mic.have_ssrc = true;
  if (!mic.opened) {
    mic.source = hub.open(mic.label);
    mic.opened = true;
  }
  return hub.audio(mic.source, rtp->seq, mic.clock.to_us(rtp->timestamp), rtp->payload,
                   mic_input::now_us());
}

} // namespace webrtc_viewer
