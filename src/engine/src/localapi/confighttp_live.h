#pragma once
// The live-feature routes of the local API: what the desktop app and the web interface use
// to drive the rewind recording and its clips, and to keep the app's own windows out of
// capture. Each handler makes its own checks (see confighttp_routes.h).

#include <optional>
#include <string_view>

#include "localapi/confighttp_routes.h"
#include "rewind/rewind_track_clips.h"

namespace confighttp {

// Capture exclusion: the desktop app's own windows.
void tallowfenCaptureExclusion(https_response_t response, https_request_t request);

// The rewind recording and the host's own recording.
void getTallowfenRewind(https_response_t response, https_request_t request);
void setTallowfenRewind(https_response_t response, https_request_t request);
void clearTallowfenRewind(https_response_t response, https_request_t request);
void getTallowfenRecording(https_response_t response, https_request_t request);
void setTallowfenRecording(https_response_t response, https_request_t request);

// Clips in memory and the viewers' clip requests.
void getTallowfenClips(https_response_t response, https_request_t request);
void takeTallowfenClip(https_response_t response, https_request_t request);
void deleteTallowfenClip(https_response_t response, https_request_t request);
void getTallowfenClipMp4(https_response_t response, https_request_t request);
void saveTallowfenClip(https_response_t response, https_request_t request);
void shareTallowfenClip(https_response_t response, https_request_t request);
void holdTallowfenClip(https_response_t response, https_request_t request);
void trimTallowfenClip(https_response_t response, https_request_t request);
void answerTallowfenClipRequest(https_response_t response, https_request_t request);
void getTallowfenClipPreview(https_response_t response, https_request_t request);

// The reply to a refused clip save, trim or download.
void clip_save_error(const https_response_t& response, rewind_track::save_error_e code,
                     std::string_view message);

// The body gate's part for live-feature routes, decided from the head alone: the
// capture-exclusion and device-attestation routes take the app's token only (attestation
// refuses any Authorization header first), and a body for any other state-changing live
// route must be JSON before its sender is even asked who it is. Nothing when the ordinary
// authentication decides.
std::optional<bool> admit_live_body(const https_response_t& response, const https_request_t& head);

} // namespace confighttp
