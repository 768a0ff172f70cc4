#pragma once
// A browser viewer's way into the manager's table: admission by its invite token over WHEP or
// GET /ws, the negotiation of its peer connection and tracks, and the mark that it is live.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "viewer_server/viewer_codec_choice.h"

namespace http_server {
class upgraded_t;
}

namespace webrtc_viewer {

class manager_t;
struct viewer_t;

// What a signalling request is answered with: the answer and its resource on success, else a
// status and one sentence.
struct offer_result_t {
  int status = 0;
  std::string body;
  std::string location; // "whep/<id>" on success
};

// Decides whether a browser presenting this invite token may watch. Always makes a new viewer
// into `out`; empty means admitted and registered, else the refusal (nothing left counted).
std::optional<offer_result_t> admit(manager_t& manager, std::string_view token, std::string address,
                                    std::string_view guest_id, std::shared_ptr<viewer_t>& out);
// Admits a viewer arriving over GET /ws and starts its WebSocket session, which first writes
// accept_reply (the 101 answer). webtransport: the sidecar's back-connection, sent video in
// format (0 H.264, 1 HEVC, 2 AV1). Empty means admitted: the stream has been taken over and the
// viewer is ready. A refusal leaves the stream with the caller and nothing counted.
std::optional<offer_result_t> accept_ws(manager_t& manager, std::string_view token,
                                        std::string address, std::string_view guest_id,
                                        std::unique_ptr<http_server::upgraded_t>& stream,
                                        std::string accept_reply, bool webtransport, int format);
// An admitted and answered viewer is live; `kind` names the session in the log line ("WebRTC",
// "WebSocket", "WebTransport").
void mark_ready(manager_t& manager, const std::shared_ptr<viewer_t>& viewer, std::string_view kind);

// Builds the viewer's peer connection from the browser's offer and answers it: 201 with the
// answer, or a status and sentence. Blocks up to 1.5 s while ICE gathers.
offer_result_t negotiate(manager_t& manager, const std::shared_ptr<viewer_t>& viewer,
                         std::string_view offer);
// The tracks of the answer, added while negotiating, on the offer's sections; false when the
// peer connection could not make one. Audio is sent both ways only for the owner's browser
// microphone (see viewer_mic.h).
bool add_video_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                     const codec_choice_t& choice, std::optional<int> playout_delay_id);
bool add_audio_track(const std::shared_ptr<viewer_t>& viewer, const std::string& mid,
                     const codec_choice_t& choice, bool send_receive);

} // namespace webrtc_viewer
