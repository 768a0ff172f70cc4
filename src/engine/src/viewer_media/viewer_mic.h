#pragma once
// The owner's browser microphone: whether an audio section may carry it, the name the host
// shows for it, and each RTP packet of it on its way to the microphone hub.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/mic_hub.h"
#include "guest/guest_session.h"
#include "viewer_record/viewer_media_part.h"

namespace webrtc_viewer {

// Only the owner's own guest session, on a section the browser sends on, with owner_mic on.
bool browser_mic_accepted(bool send_receive, std::string_view guest_id, bool owner_mic,
                          const std::optional<guest_session::guest_t>& guest);

// "<name> (browser)", or "Owner (browser)" for a guest without a name.
std::string browser_mic_label(std::string_view guest_name);

// One packet from the audio track. Dropped unless the microphone was accepted and is not
// closed, owner_mic is on, and it is RTP of the negotiated Opus type; the hub source opens with
// the first packet kept, and a new SSRC restarts the clock. True when the hub took it.
bool browser_mic_packet(mic_input::hub_t& hub, mic_state_t& mic,
                        std::span<const std::uint8_t> packet, bool owner_mic);

} // namespace webrtc_viewer
